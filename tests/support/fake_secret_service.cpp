/*
 * Answers Secret Service calls over D-Bus from items kept in memory, on a thread of its own, so
 * the caller's thread may block while it waits for a reply. The outer class moves a Handler to
 * that thread and waits until it has taken its place on the bus. Each message then enters
 * handleMessage(), which either answers it at once through answer() and reply() or queues it while
 * a hold lasts; a timer later answers the queue in order. Tests read and change the same items
 * directly from their own thread, so lock_ guards the state both sides touch, while the timer and
 * the connection are worked from the service's thread.
 */
#include "fake_secret_service.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QMap>
#include <QMetaObject>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace aurelin::testing {

namespace {

const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
const QString collectionPath = QStringLiteral("/org/freedesktop/secrets/collection/login");
// A second path for the same collection; reply() treats both alike.
const QString defaultAliasPath = QStringLiteral("/org/freedesktop/secrets/aliases/default");
// Built from collectionPath, so it must stay below it: constants in one file are initialised in
// the order they are written. The first item gets ".../collection/login/1".
const QString itemPrefix = collectionPath + QStringLiteral("/");
const QString sessionPrefix = QStringLiteral("/org/freedesktop/secrets/session/");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString collectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString itemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString sessionInterface = QStringLiteral("org.freedesktop.Secret.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// CreateItem's dictionary uses these full names as keys, while Get and GetAll use the short ones,
// "Attributes" and "Label".
const QString itemAttributesProperty = QStringLiteral("org.freedesktop.Secret.Item.Attributes");
const QString itemLabelProperty = QStringLiteral("org.freedesktop.Secret.Item.Label");

} // namespace

// A secret as the Secret Service sends it: (oayays).
struct FakeSecret {
    QDBusObjectPath session;
    // Left empty in replies, as a plain session has no cipher parameters to pass along.
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// The order of the fields makes the wire signature (oayays), so it must stay the same here, in
// operator>> and in the Secret Service's definition.
QDBusArgument& operator<<(QDBusArgument& argument, const FakeSecret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, FakeSecret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

using FakeAttributes = QMap<QString, QString>;
using FakeSecrets = QMap<QDBusObjectPath, FakeSecret>;

} // namespace aurelin::testing

// Needed before QVariant::fromValue() and qdbus_cast() can carry these types. The macro
// specialises a template of Qt's global scope, which is why the namespace is closed around it.
Q_DECLARE_METATYPE(aurelin::testing::FakeSecret)
Q_DECLARE_METATYPE(aurelin::testing::FakeSecrets)

namespace aurelin::testing {

// Lives on the service's thread: answers the calls libsecret makes (plain sessions only).
class FakeSecretService::Handler : public QDBusVirtualObject {
public:
    // The value is kept exactly as the client sent it; for QtKeychain's binary secrets that is
    // base64 text, which only secret() decodes.
    struct Item {
        FakeAttributes attributes;
        QString label;
        QByteArray value;
        QString contentType;
    };

    // Runs on the creating thread, before moveToThread(). The D-Bus types must be registered
    // before the first message is read or written with them.
    Handler()
    {
        qDBusRegisterMetaType<FakeSecret>();
        qDBusRegisterMetaType<FakeAttributes>();
        qDBusRegisterMetaType<FakeSecrets>();
        release_.setSingleShot(true);
        release_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&release_, &QTimer::timeout, this, [this] { answerHeld(); });
    }

    // On the service's thread.
    QString start(const QByteArray& address)
    {
        // A fresh name for each service, because connectToBus() hands back the existing connection
        // when a name is already in use.
        connectionName_ = QStringLiteral("fake-secrets-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        connection_ = QDBusConnection::connectToBus(QString::fromUtf8(address), connectionName_);
        if (!connection_.isConnected()) {
            return QStringLiteral("cannot connect to the private bus: ") + connection_.lastError().message();
        }
        // With SubPath this one object receives the calls for every path below servicePath, so
        // items can come and go without being registered one by one.
        if (!connection_.registerVirtualObject(servicePath, this, QDBusConnection::SubPath)) {
            return QStringLiteral("cannot register the Secret Service's objects");
        }
        // Taken last, so a client that sees the name on the bus finds the objects already there.
        if (!connection_.registerService(QStringLiteral("org.freedesktop.secrets"))) {
            return QStringLiteral("cannot take the Secret Service's name");
        }
        // An empty string means success; the constructor stores it as failure_, which isRunning()
        // tests.
        return {};
    }

    // On the service's thread.
    void stop()
    {
        // Gives things back in the reverse order of start(): the name, the objects, then the
        // connection.
        connection_.unregisterService(QStringLiteral("org.freedesktop.secrets"));
        connection_.unregisterObject(servicePath, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(connectionName_);
    }

    // Any thread.
    void holdUntil(QDeadlineTimer until)
    {
        {
            const std::lock_guard guard(lock_);
            heldUntil_ = until;
        }
        // A QTimer may only be started from its own thread, so arming it is queued there. The
        // deadline is already set by then, so calls that arrive in between are held all the same.
        QMetaObject::invokeMethod(this, [this] { scheduleRelease(); }, Qt::QueuedConnection);
    }
    void setRefusesWrites(bool refuses)
    {
        const std::lock_guard guard(lock_);
        refusesWrites_ = refuses;
    }
    // Returns a copy, which the caller can use after the lock is gone. If several items match, the
    // first in path order wins, and paths sort as text: ".../10" comes before ".../2".
    [[nodiscard]] std::optional<Item> find(const FakeAttributes& wanted) const
    {
        const std::lock_guard guard(lock_);
        for (const auto& [path, item] : items_) {
            if (matches(item, wanted)) {
                return item;
            }
        }
        return std::nullopt;
    }
    void put(Item item)
    {
        const std::lock_guard guard(lock_);
        storeLocked(std::move(item));
    }
    [[nodiscard]] int createRequests() const
    {
        const std::lock_guard guard(lock_);
        return createRequests_;
    }
    [[nodiscard]] int heldCallsAnswered() const
    {
        const std::lock_guard guard(lock_);
        return heldAnswered_;
    }
    [[nodiscard]] int callsHeld() const
    {
        const std::lock_guard guard(lock_);
        return int(held_.size());
    }

    QString introspect(const QString&) const override { return {}; }

    // Returns true for held calls too: false would make Qt send an error reply of its own, and the
    // caller would not wait for the real answer.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        {
            const std::lock_guard guard(lock_);
            // Behind calls still held, in the order they came.
            if (!heldUntil_.hasExpired() || !held_.empty()) {
                held_.push_back({message, connection});
                return true;
            }
        }
        // answer() locks lock_ itself and std::mutex is not recursive, so the guard above has to
        // be gone by now.
        answer(message, connection);
        return true;
    }

private:
    // Keeps its own message and connection, because the reply is built long after handleMessage()
    // has returned.
    struct HeldCall {
        QDBusMessage message;
        QDBusConnection connection;
    };

    // On the service's thread: arms the release for the end of the hold, none while it has no end.
    void scheduleRelease()
    {
        QDeadlineTimer until;
        {
            const std::lock_guard guard(lock_);
            until = heldUntil_;
        }
        // remainingTime() gives -1 for a deadline that never ends, which the clamp below would
        // turn into an immediate release. Stopping also cancels a timer left from an earlier,
        // shorter hold.
        if (until.isForever()) {
            release_.stop();
            return;
        }
        // Starting a running timer restarts it, so the latest hold decides. A deadline already
        // past gives 0, and the timer fires on the next turn of the event loop.
        release_.start(std::chrono::milliseconds(std::max<qint64>(until.remainingTime(), 0)));
    }

    // On the service's thread, when the hold may have ended.
    void answerHeld()
    {
        std::vector<HeldCall> due;
        {
            const std::lock_guard guard(lock_);
            if (!heldUntil_.hasExpired()) {
                // A timer may fire a little early, and the hold may have been extended since.
                QMetaObject::invokeMethod(this, [this] { scheduleRelease(); }, Qt::QueuedConnection);
                return;
            }
            // The queue is emptied under the lock and answered outside it, since answer() takes
            // the lock for each call. The count rises here, shortly before the replies go out.
            due.swap(held_);
            heldAnswered_ += int(due.size());
        }
        for (const HeldCall& call : due) {
            answer(call.message, call.connection);
        }
    }

    // Attributes the item has beyond the wanted ones do not matter, and an empty search matches
    // every item. This is how items with an extra "xdg:schema" are found by the three attributes
    // of keychainAttributes().
    static bool matches(const Item& item, const FakeAttributes& wanted)
    {
        for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
            if (item.attributes.value(it.key()) != it.value()) {
                return false;
            }
        }
        return true;
    }

    // Fixes the element type, so that even an empty {} goes out as an array of object paths, the
    // type the caller expects.
    static QVariant paths(const QList<QDBusObjectPath>& list) { return QVariant::fromValue(list); }

    // Under lock_.
    QString storeLocked(Item item)
    {
        // Only an identical set of attributes counts as the same item, unlike the partial match of
        // a search. That item is overwritten and keeps its path.
        for (auto& [path, existing] : items_) {
            if (existing.attributes == item.attributes) {
                existing = std::move(item);
                return path;
            }
        }
        // Numbers are not reused: after items 1 and 2 are stored and 1 is deleted, the next new
        // one is 3, so an old path cannot come to mean another secret.
        const QString path = itemPrefix + QString::number(++itemCount_);
        items_[path] = std::move(item);
        return path;
    }

    void answer(const QDBusMessage& message, const QDBusConnection& connection)
    {
        // Held until the reply has been sent, so a test thread cannot see a newly stored item
        // before its reply is on its way.
        const std::lock_guard guard(lock_);
        connection.send(reply(message));
    }

    // Under lock_.
    QDBusMessage reply(const QDBusMessage& message)
    {
        const QString path = message.path();
        const QString interface = message.interface();
        const QString member = message.member();
        // Read below with value(), which gives an empty QVariant for a missing argument where at()
        // would assert.
        const QList<QVariant> arguments = message.arguments();
        const bool onCollection = path == collectionPath || path == defaultAliasPath;
        const bool onItem = path.startsWith(itemPrefix);

        // Comes first because every kind of object offers this interface. The calls below are told
        // apart by path and member alone, so they also work when the message names no interface.
        if (interface == propertiesInterface) {
            return properties(message, onCollection, onItem);
        }
        if (path == servicePath && member == QLatin1String("OpenSession")) {
            // libsecret asks for an encrypted session first and falls back to a plain one when it
            // gets this NotSupported error, so the error name matters.
            if (arguments.value(0).toString() != QLatin1String("plain")) {
                return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                                QStringLiteral("only plain sessions here"));
            }
            // No record of the session is kept; later calls only have the path they pass echoed
            // back inside their secrets.
            const QString session = sessionPrefix + QString::number(++sessionCount_);
            return message.createReply(
                QVariantList{QVariant::fromValue(QDBusVariant(QString())), QVariant::fromValue(QDBusObjectPath(session))});
        }
        if (path == servicePath && member == QLatin1String("SearchItems")) {
            const auto wanted = qdbus_cast<FakeAttributes>(arguments.value(0));
            QList<QDBusObjectPath> found;
            for (const auto& [itemPath, item] : items_) {
                if (matches(item, wanted)) {
                    found << QDBusObjectPath(itemPath);
                }
            }
            // The two lists are the unlocked and the locked matches. Nothing is ever locked here,
            // so the second is empty.
            return message.createReply(QVariantList{paths(found), paths({})});
        }
        if (path == servicePath && member == QLatin1String("GetSecrets")) {
            const auto wanted = qdbus_cast<QList<QDBusObjectPath>>(arguments.value(0));
            const auto session = qdbus_cast<QDBusObjectPath>(arguments.value(1));
            FakeSecrets secrets;
            for (const QDBusObjectPath& itemPath : wanted) {
                // Paths without an item are left out of the answer rather than failing the whole
                // call.
                if (const auto found = items_.find(itemPath.path()); found != items_.end()) {
                    secrets.insert(itemPath, FakeSecret{session, {}, found->second.value, found->second.contentType});
                }
            }
            return message.createReply(QVariantList{QVariant::fromValue(secrets)});
        }
        if (path == servicePath && member == QLatin1String("ReadAlias")) {
            // The path "/" stands for no collection, the protocol's answer for an unknown alias.
            const bool known = arguments.value(0).toString() == QLatin1String("default");
            return message.createReply(
                QVariantList{QVariant::fromValue(QDBusObjectPath(known ? collectionPath : QStringLiteral("/")))});
        }
        if (path == servicePath && (member == QLatin1String("Unlock") || member == QLatin1String("Lock"))) {
            // Reports every path passed in as done at once. The "/" says that no prompt has to be
            // shown, here and in the replies of CreateItem and Delete.
            return message.createReply(QVariantList{paths(qdbus_cast<QList<QDBusObjectPath>>(arguments.value(0))),
                                                    QVariant::fromValue(QDBusObjectPath("/"))});
        }
        if (onCollection && member == QLatin1String("CreateItem")) {
            // Counted before the refusal, so createRequests() includes refused attempts.
            ++createRequests_;
            if (refusesWrites_) {
                return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                                QStringLiteral("this keyring takes no new secrets"));
            }
            const auto properties = qdbus_cast<QVariantMap>(arguments.value(0));
            const auto secret = qdbus_cast<FakeSecret>(arguments.value(1));
            // The attributes arrive as a nested D-Bus map inside the property's variant, so they
            // need a qdbus_cast of their own.
            Item item{qdbus_cast<FakeAttributes>(properties.value(itemAttributesProperty)),
                      properties.value(itemLabelProperty).toString(), secret.value, secret.contentType};
            const QString itemPath = storeLocked(std::move(item));
            return message.createReply(QVariantList{QVariant::fromValue(QDBusObjectPath(itemPath)),
                                                    QVariant::fromValue(QDBusObjectPath("/"))});
        }
        if (onCollection && member == QLatin1String("SearchItems")) {
            const auto wanted = qdbus_cast<FakeAttributes>(arguments.value(0));
            QList<QDBusObjectPath> found;
            for (const auto& [itemPath, item] : items_) {
                if (matches(item, wanted)) {
                    found << QDBusObjectPath(itemPath);
                }
            }
            // One list only, where the service's SearchItems returns two.
            return message.createReply(QVariantList{paths(found)});
        }
        if (onItem && member == QLatin1String("Delete")) {
            // erase() returns how many entries it removed, so 0 means the path names no item.
            // Refused writes do not affect deletion.
            if (items_.erase(path) == 0) {
                return noSuchObject(message);
            }
            return message.createReply(QVariantList{QVariant::fromValue(QDBusObjectPath("/"))});
        }
        if (onItem && member == QLatin1String("GetSecret")) {
            const auto found = items_.find(path);
            if (found == items_.end()) {
                return noSuchObject(message);
            }
            const auto session = qdbus_cast<QDBusObjectPath>(arguments.value(0));
            return message.createReply(QVariantList{
                QVariant::fromValue(FakeSecret{session, {}, found->second.value, found->second.contentType})});
        }
        if (path.startsWith(sessionPrefix) && member == QLatin1String("Close")) {
            return message.createReply();
        }
        // Unknown calls get an error at once; without a reply the caller would wait for its D-Bus
        // timeout.
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                         QStringLiteral("%1.%2 is not offered at %3").arg(interface, member, path));
    }

    // Under lock_. Get and GetAll of the service, the collection and the items.
    QDBusMessage properties(const QDBusMessage& message, bool onCollection, bool onItem)
    {
        // Collects all properties of the object first; GetAll returns the whole map and Get picks
        // one entry from it.
        QVariantMap values;
        const QString path = message.path();
        if (path == servicePath) {
            values.insert(QStringLiteral("Collections"), paths({QDBusObjectPath(collectionPath)}));
        } else if (onCollection) {
            QList<QDBusObjectPath> all;
            for (const auto& [itemPath, item] : items_) {
                all << QDBusObjectPath(itemPath);
            }
            values.insert(QStringLiteral("Items"), paths(all));
            values.insert(QStringLiteral("Label"), QStringLiteral("Login"));
            values.insert(QStringLiteral("Locked"), false);
            // The cast gives the D-Bus type t (unsigned 64 bits) these properties have; a bare 0
            // would go out as a 32-bit integer.
            values.insert(QStringLiteral("Created"), quint64(0));
            values.insert(QStringLiteral("Modified"), quint64(0));
        } else if (onItem) {
            const auto found = items_.find(path);
            if (found == items_.end()) {
                return noSuchObject(message);
            }
            values.insert(QStringLiteral("Attributes"), QVariant::fromValue(found->second.attributes));
            values.insert(QStringLiteral("Label"), found->second.label);
            values.insert(QStringLiteral("Locked"), false);
            values.insert(QStringLiteral("Created"), quint64(0));
            values.insert(QStringLiteral("Modified"), quint64(0));
        } else {
            return noSuchObject(message);
        }
        const QList<QVariant> arguments = message.arguments();
        if (message.member() == QLatin1String("GetAll")) {
            return message.createReply(QVariantList{values});
        }
        // Argument 0 is the interface name, which is not looked at; argument 1 is the property.
        // Get must wrap its result in a QDBusVariant, while the map of GetAll wraps each value by
        // itself.
        if (message.member() == QLatin1String("Get") && values.contains(arguments.value(1).toString())) {
            return message.createReply(QVariantList{QVariant::fromValue(QDBusVariant(values.value(arguments.value(1).toString())))});
        }
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                        QStringLiteral("read-only properties"));
    }

    static QDBusMessage noSuchObject(const QDBusMessage& message)
    {
        return message.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.NoSuchObject"),
                                        QStringLiteral("no such object: ") + message.path());
    }

    QString connectionName_;
    // QDBusConnection has no default constructor, so it begins as an unconnected one that start()
    // replaces.
    QDBusConnection connection_{QString()};
    // Guards the hold, the queue, the items, the refusal flag and the counters. Mutable so that
    // the const readers can lock it.
    mutable std::mutex lock_;
    // A default QDeadlineTimer has already expired, so nothing is held at first.
    QDeadlineTimer heldUntil_;
    std::vector<HeldCall> held_;
    // A child of the handler, so that moveToThread() takes the timer along.
    QTimer release_{this};
    bool refusesWrites_ = false;
    std::map<QString, Item> items_;
    // The last number given out, not the number of items present.
    int itemCount_ = 0;
    int sessionCount_ = 0;
    int createRequests_ = 0;
    int heldAnswered_ = 0;
};

namespace {

// QtKeychain's attributes of a binary secret.
FakeAttributes keychainAttributes(const QString& service, const QString& account)
{
    // Together these identify one secret; "base64" is the type under which its value is stored
    // encoded.
    return {{QStringLiteral("server"), service}, {QStringLiteral("user"), account}, {QStringLiteral("type"), QStringLiteral("base64")}};
}

} // namespace

FakeSecretService::FakeSecretService()
{
    // Without a bus there is no handler and the thread never starts. The methods below use
    // handler_ unchecked, so a test must look at isRunning() first.
    if (!bus_.isRunning()) {
        failure_ = bus_.failure();
        return;
    }
    handler_ = std::make_unique<Handler>();
    thread_.setObjectName(QStringLiteral("fake secrets"));
    handler_->moveToThread(&thread_);
    thread_.start();
    QString why;
    // Blocks until start() has returned on the other thread, which is what lets the lambda write
    // to the local variable. If start() fails, handler and thread stay in place and only failure_
    // tells.
    QMetaObject::invokeMethod(
        handler_.get(), [this, &why] { why = handler_->start(bus_.address()); }, Qt::BlockingQueuedConnection);
    failure_ = why;
}

FakeSecretService::~FakeSecretService()
{
    if (handler_) {
        // Ownership passes to the lambda: the handler and its timer must be destroyed on the
        // thread they live on, while its event loop still runs. Only then is the thread told to
        // quit.
        Handler* handler = handler_.release();
        QMetaObject::invokeMethod(
            handler,
            [handler] {
                handler->stop();
                delete handler;
            },
            Qt::BlockingQueuedConnection);
    }
    thread_.quit();
    thread_.wait();
}

FakeSecretService& FakeSecretService::ofThisProcess()
{
    // Held by a plain pointer and never deleted, so no destructor runs at process exit while
    // libsecret may still be using the bus.
    static auto* service = [] {
        auto* made = new FakeSecretService;
        made->bus_.keepUntilExit();
        return made;
    }();
    return *service;
}

void FakeSecretService::holdCalls()
{
    handler_->holdUntil(QDeadlineTimer(QDeadlineTimer::Forever));
}

void FakeSecretService::holdCallsFor(std::chrono::milliseconds delay)
{
    // Time counts from this call, not from each arrival: with 200 ms, a call that comes in after
    // 150 ms waits about 50 ms more.
    handler_->holdUntil(QDeadlineTimer(delay, Qt::PreciseTimer));
}

void FakeSecretService::releaseCalls()
{
    // A deadline of zero has passed at once. The replies are sent from the service's thread, so
    // they may still be on their way when this returns.
    holdCallsFor(std::chrono::milliseconds(0));
}

void FakeSecretService::setRefusesWrites(bool refuses)
{
    handler_->setRefusesWrites(refuses);
}

std::optional<QByteArray> FakeSecretService::secret(const QString& service, const QString& account) const
{
    const std::optional<Handler::Item> item = handler_->find(keychainAttributes(service, account));
    // An item with an empty secret still gives a value; nullopt means there is no such item.
    return item ? std::optional(QByteArray::fromBase64(item->value)) : std::nullopt;
}

void FakeSecretService::put(const QString& service, const QString& account, const QByteArray& secret)
{
    FakeAttributes attributes = keychainAttributes(service, account);
    // The schema name belongs to the set storeLocked() compares, so a later CreateItem replaces
    // this item only if it sends exactly the same four attributes.
    attributes.insert(QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain"));
    handler_->put({attributes, account, secret.toBase64(), QStringLiteral("text/plain")});
}

int FakeSecretService::createRequests() const
{
    return handler_->createRequests();
}

int FakeSecretService::heldCallsAnswered() const
{
    return handler_->heldCallsAnswered();
}

int FakeSecretService::callsHeld() const
{
    return handler_->callsHeld();
}

} // namespace aurelin::testing
