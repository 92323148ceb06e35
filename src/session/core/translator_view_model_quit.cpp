// The application's end: finishing what runs, the last save, and the one limit over both.
#include "session/core/translator_view_model.h"

#include "base/clock.h"
#include "base/completion.h"
#include "base/settled_within.h"
#include "base/user_defaults.h"
#include "session/core/file_writes.h"
#include "session/coach/coach_mode.h"
#include "session/core/app_lifecycle.h"
#include "session/library/recordings_library.h"
#include "session/live/live_engine.h"

#include <QPointer>

#include <algorithm>

namespace aurelin {

struct TranslatorViewModel::QuitOutcome {
    Completion ended;
    bool saved = false;
};

QCoro::Task<bool> TranslatorViewModel::finishAndSaveBeforeQuit(std::optional<double> requestedAt)
{
    if (quitOutcome_) {
        const std::shared_ptr<QuitOutcome> first = quitOutcome_;
        co_await first->ended;
        co_return first->saved;
    }
    const auto outcome = std::make_shared<QuitOutcome>();
    quitOutcome_ = outcome;
    const QPointer<TranslatorViewModel> alive(this);
    Clock& clock = this->clock();
    // One limit from the request on, on the clock a change of the system time leaves alone: a
    // long finish leaves the save less time, never more, and so does a request the event loop
    // heard late (a quit signal while this thread was held up).
    const double deadline = requestedAt.value_or(clock.monotonicNow()) + quitLimitSeconds;
    QCoro::Task<> finishing = live().finishBeforeQuit(
        std::max(0.0, std::min(quitWaitLimitSeconds, deadline - clock.monotonicNow())));
    co_await std::move(finishing);
    if (!alive) {
        outcome->ended.succeed();
        co_return false;
    }
    saveBeforeQuitting();
    if (!alive) {
        outcome->ended.succeed();
        co_return false;
    }
    QCoro::Task<bool> writing = recordingsLibrary().finishPendingWritesWithin(std::max(0.0, deadline - clock.monotonicNow()));
    bool written = co_await std::move(writing);
    // Each wait the limit cut short leaves the files of its kind as last saved, and says so.
    const auto cutShort = [this](const QString& title, const QString& text) {
        addDebug(DebugEvent::Level::error, DebugEvent::Category::app, title, text, QStringLiteral("quit_save_cut_short"));
    };
    if (alive && !written) {
        // What the settings' writer holds goes on if it can; nothing after it is written.
        defaults().endWrites();
        cutShort(QStringLiteral("退出时历史记录没能按时写完，已结束等待"),
                 QStringLiteral("磁盘迟迟没有写完。上一次保存的历史记录保持完整，下次启动时恢复其余内容。"));
    } else if (alive) {
        // The settings the same save changed, within what is left of the limit; a write the
        // disk refused has been reported and leaves nothing to wait for.
        // A change after this write was taken (a panel dragged while the quit runs, the window's
        // teardown) is dropped: the quit has taken its last write, and another would outlive it.
        QCoro::Task<std::optional<bool>> settings = settledWithin(
            clock, std::max(0.0, deadline - clock.monotonicNow()), [this](Settle settle) {
                defaults().whenWritten(std::move(settle));
                defaults().endWrites();
            });
        const std::optional<bool> settled = co_await std::move(settings);
        if (alive && !settled) {
            written = false;
            cutShort(QStringLiteral("退出时设置没能按时写完，已结束等待"),
                     QStringLiteral("磁盘迟迟没有写完。设置文件保持上一次保存的内容。"));
        }
    }
    if (alive) {
        coach().saveReplayPerformancesNow();
    }
    if (alive) {
        // The small files handed to their writer (a material added just before the quit, the
        // coach's last records), within what is left of the limit.
        QCoro::Task<std::optional<bool>> files = settledWithin(
            clock, std::max(0.0, deadline - clock.monotonicNow()),
            [this](Settle settle) { fileWrites().whenSettled(std::move(settle)); });
        const std::optional<bool> filesSettled = co_await std::move(files);
        if (alive && !filesSettled) {
            written = false;
            cutShort(QStringLiteral("退出时资料文件没能按时写完，已结束等待"),
                     QStringLiteral("磁盘迟迟没有写完。各文件保持上一次保存的内容。"));
        }
    }
    outcome->saved = written;
    outcome->ended.succeed();
    co_return written;
}

} // namespace aurelin
