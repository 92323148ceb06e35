#pragma once

// A key store in memory for the key logic's tests: items by (service, account), a status
// scripted per operation, and a record of every call. Guarded by a mutex, since the key store is
// used from a worker thread. It can also hold its calls, like a keyring that has not answered
// yet, for as long as a test wants.

#include "platform/keychain_backend.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace aurelin::testing {

class InMemoryKeychain final : public KeychainBackend {
public:
    enum class Operation { read, update, add, remove };

    struct Call {
        Operation operation;
        QString service;
        QString account;
        QByteArray value; // for update and add

        friend bool operator==(const Call&, const Call&) = default;
    };

    // Every later call of that operation fails with status (and message), the items unchanged.
    void failAll(Operation operation, qint32 status, const QString& message = QStringLiteral("scripted failure"))
    {
        const std::lock_guard guard(lock_);
        failures_[operation] = {status, {}, message};
    }
    void clearFailures()
    {
        const std::lock_guard guard(lock_);
        failures_.clear();
    }

    // Every later call waits, on its caller's thread, until releaseCalls(). Release before the
    // key store's users go: they wait for their calls.
    void holdCalls()
    {
        const std::lock_guard guard(holdLock_);
        held_ = true;
    }
    void releaseCalls()
    {
        {
            const std::lock_guard guard(holdLock_);
            held_ = false;
        }
        released_.notify_all();
    }
    // How many calls are waiting to be released.
    [[nodiscard]] int heldCalls() const
    {
        const std::lock_guard guard(holdLock_);
        return waiting_;
    }

    // Puts an item in place without recording a call.
    void put(const QString& service, const QString& account, const QByteArray& value)
    {
        const std::lock_guard guard(lock_);
        items_[{service, account}] = value;
    }
    [[nodiscard]] std::optional<QByteArray> item(const QString& service, const QString& account) const
    {
        const std::lock_guard guard(lock_);
        const auto found = items_.constFind({service, account});
        return found == items_.cend() ? std::nullopt : std::optional(*found);
    }
    [[nodiscard]] QList<Call> calls() const
    {
        const std::lock_guard guard(lock_);
        return calls_;
    }
    void clearCalls()
    {
        const std::lock_guard guard(lock_);
        calls_.clear();
    }

    KeychainReply read(const QString& service, const QString& account) override
    {
        waitWhileHeld();
        const std::lock_guard guard(lock_);
        calls_.append({Operation::read, service, account, {}});
        if (const auto failure = failures_.constFind(Operation::read); failure != failures_.cend()) {
            return *failure;
        }
        const auto found = items_.constFind({service, account});
        if (found == items_.cend()) {
            return {keychain_status::itemNotFound, {}, QStringLiteral("not found")};
        }
        return {keychain_status::success, *found, {}};
    }

    KeychainReply update(const QString& service, const QString& account, const QByteArray& value) override
    {
        waitWhileHeld();
        const std::lock_guard guard(lock_);
        calls_.append({Operation::update, service, account, value});
        if (const auto failure = failures_.constFind(Operation::update); failure != failures_.cend()) {
            return *failure;
        }
        const auto found = items_.find({service, account});
        if (found == items_.end()) {
            return {keychain_status::itemNotFound, {}, QStringLiteral("not found")};
        }
        *found = value;
        return {};
    }

    KeychainReply add(const QString& service, const QString& account, const QByteArray& value) override
    {
        waitWhileHeld();
        const std::lock_guard guard(lock_);
        calls_.append({Operation::add, service, account, value});
        if (const auto failure = failures_.constFind(Operation::add); failure != failures_.cend()) {
            return *failure;
        }
        items_[{service, account}] = value;
        return {};
    }

    KeychainReply remove(const QString& service, const QString& account) override
    {
        waitWhileHeld();
        const std::lock_guard guard(lock_);
        calls_.append({Operation::remove, service, account, {}});
        if (const auto failure = failures_.constFind(Operation::remove); failure != failures_.cend()) {
            return *failure;
        }
        if (items_.remove({service, account}) == 0) {
            return {keychain_status::itemNotFound, {}, QStringLiteral("not found")};
        }
        return {};
    }

private:
    void waitWhileHeld()
    {
        std::unique_lock guard(holdLock_);
        ++waiting_;
        released_.wait(guard, [this] { return !held_; });
        --waiting_;
    }

    mutable std::mutex holdLock_;
    std::condition_variable released_;
    bool held_ = false;
    int waiting_ = 0;
    mutable std::mutex lock_;
    QMap<QPair<QString, QString>, QByteArray> items_;
    QMap<Operation, KeychainReply> failures_;
    QList<Call> calls_;
};

} // namespace aurelin::testing
