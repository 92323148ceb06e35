/*
 * Puts a bounded yes-or-no question to the sound server: can it be reached, and does it list at
 * least one sink? answers() starts ask() as a task and arms a timer, and the two share one
 * Completion that whichever finishes first settles. ask() reports success or a PlatformError
 * through it, the timer reports silence, and the awaiting caller gets that single outcome.
 */
#include "platform/sound_output_probe.h"

#include "base/cancel_token.h"
#include "base/completion.h"
#include "platform/platform_error.h"
#include "platform/pulse_connection.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace aurelin::soundOutput {

namespace {

PlatformError noOutput(const QString& detail)
{
    return PlatformError(QStringLiteral("连不上声音服务器，没有可以播放的声音输出。"), detail);
}

// One question on a connection of its own, which goes as soon as the token is cancelled (the
// limit has passed): what it still waits for then ends as cancelled.
QCoro::Task<> ask(std::shared_ptr<Completion> answered, CancelToken token)
{
    std::optional<PulseConnection> connection(std::in_place, QStringLiteral("Aurelin"));
    // Declared after connection, so it is destroyed first and the callback's reference does not
    // outlive what it points to.
    const CancelToken::Subscription dropping = token.subscribe([&connection] { connection.reset(); });
    std::optional<PlatformError> failure;
    try {
        MainThreadResult<void> connecting = connection->connected();
        co_await std::move(connecting);
        // Cancellation has emptied the optional, so going on to connection->sinks() would
        // dereference nothing.
        if (token.isCancelled()) {
            co_return;
        }
        MainThreadResult<std::vector<PulseSinkInfo>> listing = connection->sinks();
        const std::vector<PulseSinkInfo> sinks = co_await std::move(listing);
        if (sinks.empty()) {
            failure = noOutput(QStringLiteral("the sound server has no sink"));
        }
    } catch (const PlatformError& error) {
        failure = noOutput(QStringLiteral("the sound server cannot be reached: ") + error.systemDetail());
    }
    // An error caused by dropping the connection also lands in failure; it is discarded here,
    // leaving the outcome to the timer.
    if (token.isCancelled() || answered->isSettled()) {
        co_return;
    }
    if (failure) {
        answered->fail(std::make_exception_ptr(*failure));
    } else {
        answered->succeed();
    }
}

} // namespace

PlatformError silent(const QString& detail)
{
    return PlatformError(QStringLiteral("声音服务器没有应答，暂时无法播放。"), detail);
}

QCoro::Task<> answers(double limitSeconds)
{
    auto answered = std::make_shared<Completion>();
    const TaskRef asking = startTask([answered](CancelToken token) { return ask(answered, std::move(token)); });
    // Fires even after an early answer, when the settled check makes it harmless. The product is
    // truncated to whole milliseconds: 1.5 gives 1500.
    QTimer::singleShot(std::chrono::milliseconds(qint64(limitSeconds * 1000)), Qt::PreciseTimer, QCoreApplication::instance(),
                       [held = std::weak_ptr<Completion>(answered), asking, limitSeconds] {
                           asking.cancel();
                           const std::shared_ptr<Completion> completion = held.lock();
                           if (completion && !completion->isSettled()) {
                               completion->fail(std::make_exception_ptr(silent(
                                   QStringLiteral("the sound server did not answer within %1 s").arg(limitSeconds, 0, 'g', 3))));
                           }
                       });
    Completion::Awaiter answer{*answered};
    co_await answer;
}

} // namespace aurelin::soundOutput
