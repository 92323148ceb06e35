#include "base/user_defaults.h"

#include "base/atomic_file.h"
#include "base/json.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace aurelin {
namespace {

// Data is kept as a one-key object so that it never reads back as a string or dictionary.
const QString dataKey = QStringLiteral("$data");

bool isData(const QJsonValue& value)
{
    if (!value.isObject()) {
        return false;
    }
    const QJsonObject object = value.toObject();
    return object.size() == 1 && object.value(dataKey).isString();
}

} // namespace

// --- writing -------------------------------------------------------------------------------

// The thread that writes the file: it takes the newest values handed to it, so that values
// handed over while a write is held up go in one write after it.
struct UserDefaults::Writer {
    explicit Writer(QString path)
        : path(std::move(path))
    {
        thread = std::thread([this] { run(); });
        pthread_setname_np(thread.native_handle(), "Velmora.Defaults");
    }

    ~Writer()
    {
        {
            const std::lock_guard held(lock);
            quit = true;
        }
        wake.notify_one();
        thread.join();
    }

    // Gives the generation of these values.
    std::uint64_t post(QByteArray bytes)
    {
        std::uint64_t generation = 0;
        {
            const std::lock_guard held(lock);
            next = std::move(bytes);
            generation = ++posted;
        }
        wake.notify_one();
        return generation;
    }

    void run()
    {
        for (;;) {
            QByteArray bytes;
            std::uint64_t generation = 0;
            {
                std::unique_lock held(lock);
                wake.wait(held, [this] { return quit || next.has_value(); });
                if (!next) {
                    return; // quitting, and everything is written
                }
                bytes = std::move(*next);
                next.reset();
                generation = posted;
            }
            // Settings may name meetings and people: keep the file the user's own.
            std::optional<QString> error = writeFileDurably(path, bytes, ownerOnlyFile);
            {
                const std::lock_guard held(lock);
                written = generation;
                lastError = error;
                if (reportFd >= 0) {
                    outcomes.emplace_back(generation, error);
                }
            }
            done.notify_all();
            if (reportFd >= 0) {
                const std::uint64_t one = 1;
                [[maybe_unused]] const auto sent = ::write(reportFd, &one, sizeof one);
            }
        }
    }

    const QString path;
    int reportFd = -1; // an eventfd the main thread watches; set before the first post
    std::vector<std::pair<std::uint64_t, std::optional<QString>>> outcomes; // not yet taken in
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable done;
    std::optional<QByteArray> next;
    std::uint64_t posted = 0;
    std::uint64_t written = 0;
    std::optional<QString> lastError;
    bool quit = false;
    std::thread thread;
};

// What the main thread keeps: the values, and what it knows of the writes.
struct UserDefaults::State : std::enable_shared_from_this<UserDefaults::State> {
    QString path;
    QJsonObject values;
    bool unsaved = false;
    bool handOverQueued = false;
    std::uint64_t settled = 0; // the newest generation whose outcome has been taken in
    std::optional<QString> lastWriteError;
    std::function<void(const QString&)> failureHandler;
    std::vector<std::pair<std::uint64_t, std::function<void(bool)>>> waiting;
    bool ended = false;
    // The writer's reports: a count it raises and the event loop hears. Declared before the
    // writer, so that the writer has ended before they go.
    int reportFd = -1;
    std::unique_ptr<QSocketNotifier> reports;
    std::unique_ptr<Writer> writer;

    ~State()
    {
        writer.reset();
        reports.reset();
        if (reportFd >= 0) {
            ::close(reportFd);
        }
    }

    Writer& theWriter()
    {
        if (!writer) {
            if (QCoreApplication::instance() != nullptr) {
                reportFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            }
            if (reportFd >= 0) {
                reports = std::make_unique<QSocketNotifier>(reportFd, QSocketNotifier::Read);
                QObject::connect(reports.get(), &QSocketNotifier::activated, [this] { takeReports(); });
            }
            writer = std::make_unique<Writer>(path);
            writer->reportFd = reportFd;
        }
        return *writer;
    }

    // Takes in the outcomes the writer has reported, in order.
    void takeReports()
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto drained = ::read(reportFd, &count, sizeof count);
        std::vector<std::pair<std::uint64_t, std::optional<QString>>> taken;
        {
            const std::lock_guard held(writer->lock);
            taken.swap(writer->outcomes);
        }
        const std::weak_ptr<State> self = weak_from_this();
        for (const auto& [generation, error] : taken) {
            if (self.expired()) {
                return;
            }
            settle(generation, error);
        }
    }

    // A change: handed to the writer once this turn of the event loop has ended.
    void changed()
    {
        unsaved = true;
        if (handOverQueued) {
            return;
        }
        if (QCoreApplication::instance() == nullptr) {
            handOver();
            return;
        }
        handOverQueued = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self = weak_from_this()] {
                if (const auto state = self.lock()) {
                    state->handOverQueued = false;
                    state->handOver();
                }
            },
            Qt::QueuedConnection);
    }

    void handOver()
    {
        if (!unsaved || ended) {
            return;
        }
        unsaved = false;
        (void)theWriter().post(json::write(values));
    }

    [[nodiscard]] std::uint64_t posted()
    {
        if (!writer) {
            return 0;
        }
        const std::lock_guard held(writer->lock);
        return writer->posted;
    }

    // Takes in the outcome of the write of generation (and of every one before it).
    void settle(std::uint64_t generation, const std::optional<QString>& error)
    {
        if (generation <= settled) {
            return;
        }
        settled = generation;
        lastWriteError = error;
        if (error && failureHandler) {
            failureHandler(*error);
        }
        std::vector<std::function<void(bool)>> due;
        std::erase_if(waiting, [&](auto& waiter) {
            if (waiter.first > generation) {
                return false;
            }
            due.push_back(std::move(waiter.second));
            return true;
        });
        for (const auto& then : due) {
            then(!error);
        }
    }
};

UserDefaults::~UserDefaults()
{
    if (state_) {
        state_->handOver();
        state_->writer.reset();
    }
}

UserDefaults::UserDefaults(UserDefaults&&) noexcept = default;

void UserDefaults::endWrites()
{
    state_->handOver();
    state_->ended = true;
}

bool UserDefaults::writesEnded() const
{
    return state_->ended;
}

const QString& UserDefaults::path() const
{
    return state_->path;
}

const std::optional<QString>& UserDefaults::lastWriteError() const
{
    return state_->lastWriteError;
}

void UserDefaults::onWriteFailure(std::function<void(const QString& error)> handler)
{
    state_->failureHandler = std::move(handler);
}

void UserDefaults::whenWritten(std::function<void(bool written)> then)
{
    state_->handOver();
    const std::uint64_t target = state_->posted();
    if (target > state_->settled) {
        state_->waiting.emplace_back(target, std::move(then));
        return;
    }
    const bool written = !state_->lastWriteError;
    if (QCoreApplication::instance() == nullptr) {
        then(written);
        return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [then = std::move(then), written] { then(written); }, Qt::QueuedConnection);
}

bool UserDefaults::waitForPendingWrites()
{
    state_->handOver();
    const std::uint64_t target = state_->posted();
    if (target > state_->settled) {
        Writer& writer = *state_->writer;
        std::optional<QString> error;
        std::uint64_t reached = 0;
        {
            std::unique_lock held(writer.lock);
            writer.done.wait(held, [&] { return writer.written >= target; });
            error = writer.lastError;
            reached = writer.written;
        }
        state_->settle(reached, error);
    }
    return !state_->lastWriteError;
}

UserDefaults::UserDefaults(QString path)
    : state_(std::make_shared<State>())
{
    state_->path = std::move(path);
    const QString& file = state_->path;
    const auto bytes = readWholeFile(file);
    if (!bytes || bytes->trimmed().isEmpty()) {
        return;
    }
    try {
        state_->values = json::parseObject(*bytes);
    } catch (const JsonError&) {
        QFile::remove(file + QStringLiteral(".unreadable"));
        QFile::copy(file, file + QStringLiteral(".unreadable"));
    }
}

QString UserDefaults::defaultPath()
{
    QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty()) {
        config = QDir::home().filePath(QStringLiteral(".config"));
    }
    return QDir(config).filePath(QStringLiteral("Velmora/defaults.json"));
}

bool UserDefaults::contains(const QString& key) const
{
    return state_->values.contains(key);
}

std::optional<bool> UserDefaults::boolValue(const QString& key) const
{
    const QJsonValue value = state_->values.value(key);
    if (value.isBool()) {
        return value.toBool();
    }
    if (value.isDouble()) {
        return value.toDouble() != 0;
    }
    return std::nullopt;
}

std::optional<qint64> UserDefaults::integer(const QString& key) const
{
    const QJsonValue value = state_->values.value(key);
    if (value.isBool()) {
        return value.toBool() ? 1 : 0;
    }
    if (const auto exact = json::toInteger(value)) {
        return exact;
    }
    if (value.isDouble() && std::isfinite(value.toDouble())) {
        return qint64(std::trunc(value.toDouble()));
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const
{
    const QJsonValue value = state_->values.value(key);
    if (value.isDouble()) {
        return value.toDouble();
    }
    if (value.isBool()) {
        return value.toBool() ? 1.0 : 0.0;
    }
    return std::nullopt;
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QJsonValue value = state_->values.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const QJsonValue value = state_->values.value(key);
    if (!isData(value)) {
        return std::nullopt;
    }
    return QByteArray::fromBase64(value.toObject().value(dataKey).toString().toLatin1());
}

std::optional<QJsonArray> UserDefaults::array(const QString& key) const
{
    const QJsonValue value = state_->values.value(key);
    return value.isArray() ? std::optional(value.toArray()) : std::nullopt;
}

std::optional<QJsonObject> UserDefaults::dictionary(const QString& key) const
{
    const QJsonValue value = state_->values.value(key);
    return value.isObject() && !isData(value) ? std::optional(value.toObject()) : std::nullopt;
}

void UserDefaults::setBool(const QString& key, bool value) { store(key, value); }
void UserDefaults::setInteger(const QString& key, qint64 value) { store(key, value); }
void UserDefaults::setDouble(const QString& key, double value) { store(key, value); }
void UserDefaults::setString(const QString& key, const QString& value) { store(key, value); }
void UserDefaults::setArray(const QString& key, const QJsonArray& value) { store(key, value); }
void UserDefaults::setDictionary(const QString& key, const QJsonObject& value) { store(key, value); }

void UserDefaults::setData(const QString& key, const QByteArray& value)
{
    store(key, QJsonObject{{dataKey, QString::fromLatin1(value.toBase64())}});
}

void UserDefaults::remove(const QString& key)
{
    if (!state_->values.contains(key)) {
        return;
    }
    state_->values.remove(key);
    state_->changed();
}

void UserDefaults::store(const QString& key, const QJsonValue& value)
{
    if (state_->values.value(key) == value && state_->values.contains(key)) {
        return;
    }
    state_->values.insert(key, value);
    state_->changed();
}

} // namespace aurelin
