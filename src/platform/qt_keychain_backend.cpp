#include "platform/qt_keychain_backend.h"

#include <qt6keychain/keychain.h>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace aurelin {
namespace {

qint32 statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return keychain_status::success;
    case QKeychain::EntryNotFound:
        return keychain_status::itemNotFound;
    case QKeychain::NoBackendAvailable:
        return keychain_status::notAvailable;
    default:
        return keychain_status::failed;
    }
}

// The session bus as libsecret finds it; GLib keeps it once connected, never a failure.
bool sessionBusReachable()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    g_object_unref(bus);
    return true;
}

KeychainReply replyOf(const QKeychain::Job& job)
{
    KeychainReply reply;
    reply.status = statusOf(job.error());
    if (!reply.succeeded()) {
        reply.message = job.errorString();
    }
    return reply;
}

// libsecret reports a session without a bus (over SSH, say) as an unspecific failure; it means
// there is no key store to use.
KeychainReply withoutBusAsUnavailable(KeychainReply reply)
{
    if (reply.status == keychain_status::failed && !sessionBusReachable()) {
        reply.status = keychain_status::notAvailable;
    }
    return reply;
}

// The thread every key-store job of the process runs on; it lives until the process ends.
class KeyStoreThread {
public:
    using Done = std::function<void(KeychainReply)>;
    using Start = std::function<void(Done)>;

    static KeyStoreThread& instance()
    {
        static KeyStoreThread thread;
        return thread;
    }

    ~KeyStoreThread()
    {
        context_->deleteLater();
        thread_.quit();
        thread_.wait();
    }

    // Calls start on the key-store thread and waits for the reply it hands to its callback, at
    // most limit.
    KeychainReply run(Start start, std::chrono::milliseconds limit)
    {
        if (QThread::currentThread() == &thread_) {
            return {keychain_status::failed, {}, QStringLiteral("key-store call from its own thread")};
        }
        if (stalled_.load()) {
            return {keychain_status::noAnswer, {}, QStringLiteral("the key store has not answered an earlier call yet")};
        }
        struct Pending {
            std::mutex lock;
            std::condition_variable ended;
            std::optional<KeychainReply> reply;
            bool abandoned = false;
        };
        // Shared with the job, whose reply may come after the caller gave up.
        const auto pending = std::make_shared<Pending>();
        QMetaObject::invokeMethod(
            context_,
            [this, pending, start = std::move(start)] {
                start([this, pending](KeychainReply reply) {
                    const std::lock_guard guard(pending->lock);
                    if (!pending->reply) {
                        pending->reply = std::move(reply);
                    }
                    if (pending->abandoned) {
                        stalled_.store(false); // the queue moves again
                    }
                    pending->ended.notify_all();
                });
            },
            Qt::QueuedConnection);
        std::unique_lock guard(pending->lock);
        if (!pending->ended.wait_for(guard, limit, [&] { return pending->reply.has_value(); })) {
            pending->abandoned = true;
            stalled_.store(true);
            return {keychain_status::noAnswer, {},
                    QStringLiteral("the key store did not answer within %1 ms").arg(limit.count())};
        }
        KeychainReply reply = *pending->reply;
        guard.unlock();
        return withoutBusAsUnavailable(std::move(reply));
    }

private:
    KeyStoreThread()
    {
        thread_.setObjectName(QStringLiteral("key store"));
        context_->moveToThread(&thread_);
        thread_.start();
    }

    QThread thread_;
    QObject* context_ = new QObject;
    // A job the caller gave up on has not ended yet.
    std::atomic<bool> stalled_ = false;
};

// Sets up a job the common way and reports its end once; the job deletes itself afterwards.
template <class JobType>
JobType* makeJob(const QString& service, const QString& account, std::function<void(JobType&)> finished)
{
    auto* job = new JobType(service);
    job->setAutoDelete(true);
    // A plain settings file is no place for API keys.
    job->setInsecureFallback(false);
    job->setKey(account);
    QObject::connect(job, &QKeychain::Job::finished, job, [job, finished = std::move(finished)] { finished(*job); });
    return job;
}

KeychainReply write(const QString& service, const QString& account, const QByteArray& value,
                    std::chrono::milliseconds limit)
{
    return KeyStoreThread::instance().run([service, account, value](KeyStoreThread::Done done) {
        auto* job = makeJob<QKeychain::WritePasswordJob>(service, account, [done](QKeychain::WritePasswordJob& ended) {
            done(replyOf(ended));
        });
        job->setBinaryData(value);
        job->start();
    }, limit);
}

} // namespace

QtKeychainBackend::QtKeychainBackend(std::chrono::milliseconds jobLimit)
    : jobLimit_(jobLimit)
{
}

KeychainReply QtKeychainBackend::read(const QString& service, const QString& account)
{
    return KeyStoreThread::instance().run([service, account](KeyStoreThread::Done done) {
        auto* job = makeJob<QKeychain::ReadPasswordJob>(service, account, [done](QKeychain::ReadPasswordJob& ended) {
            KeychainReply reply = replyOf(ended);
            if (reply.succeeded()) {
                reply.data = ended.binaryData();
            }
            done(std::move(reply));
        });
        job->start();
    }, jobLimit_);
}

KeychainReply QtKeychainBackend::update(const QString& service, const QString& account, const QByteArray& value)
{
    const KeychainReply existing = read(service, account);
    if (!existing.succeeded()) {
        return existing;
    }
    return write(service, account, value, jobLimit_);
}

KeychainReply QtKeychainBackend::add(const QString& service, const QString& account, const QByteArray& value)
{
    return write(service, account, value, jobLimit_);
}

KeychainReply QtKeychainBackend::remove(const QString& service, const QString& account)
{
    const KeychainReply existing = read(service, account);
    if (!existing.succeeded()) {
        return existing;
    }
    return KeyStoreThread::instance().run([service, account](KeyStoreThread::Done done) {
        auto* job = makeJob<QKeychain::DeletePasswordJob>(service, account, [done](QKeychain::DeletePasswordJob& ended) {
            done(replyOf(ended));
        });
        job->start();
    }, jobLimit_);
}

} // namespace aurelin
