// What the main view model reads and registers when it is built.

#include "session/core/translator_view_model.h"

#include "base/text.h"
#include "base/user_defaults.h"
#include "records/coach_setup.h"
#include "session/core/app_lifecycle.h"
#include "session/core/settings_persistence.h"
#include "session/core/voice_catalogue.h"
#include "session/library/recordings_library.h"
#include "session/materials/materials.h"

#include <QPointer>

namespace aurelin {

void TranslatorViewModel::loadStoredState()
{
    settingsPersistence_->loadStoredSettings();
    // The settings file is written on a thread of its own; what the disk refused is told here.
    defaults().onWriteFailure([viewModel = QPointer(this)](const QString& error) {
        if (viewModel) {
            viewModel->addDebug(DebugEvent::Level::error, DebugEvent::Category::app,
                                QStringLiteral("设置没能写入磁盘"), error, QStringLiteral("settings_write_failed"));
        }
    });

    // The scene goes through the mode setter, which also stores it back and sets activeMode.
    if (const auto scene = defaults().enumeration<ConversationScene>(QStringLiteral("conversation_scene"))) {
        setSceneToReturnTo(*scene);
        setMode(appMode(SessionMode::conversation, *scene));
    }
    editSettings([mode = mode_](TranslatorSettings& value) { value.activeMode = mode; });

    recordingsLibrary().loadRecordings();
    materials().loadLibrary();
    voiceCatalogue().adoptCachedGoogleVoices();
    observeLifecycle();

    const TranslatorSettings& current = settings();
    addDebug(DebugEvent::Level::info, DebugEvent::Category::app, QStringLiteral("应用启动"),
             QStringLiteral("captureMode: ") + title(current.captureMode) + QStringLiteral(", language: ")
                 + title(current.recognitionLanguage) + QStringLiteral(", liveEngine: ") + title(current.liveEngine)
                 + QStringLiteral(", chunkSeconds: ") + text::formatDouble(current.chunkSeconds));
}

void TranslatorViewModel::observeLifecycle()
{
    const std::shared_ptr<AppLifecycle>& lifecycle = environment_.lifecycle;
    if (!lifecycle) {
        return;
    }
    // The application ends through finishAndSaveBeforeQuit(), which has saved (or run out of
    // time) before the loop ends. An end that did not come that way saves here and waits for the
    // writes, since the event loop may not turn again (the application has armed its backstop
    // first, which bounds the wait); a failure still reaches the debug log. The settings written
    // then are the last, as after a quit.
    connect(lifecycle.get(), &AppLifecycle::willTerminate, this, [viewModel = QPointer(this)] {
        if (!viewModel || viewModel->hasBegunQuitting()) {
            return;
        }
        viewModel->saveBeforeQuitting();
        if (viewModel) {
            viewModel->recordingsLibrary().finishPendingWrites();
        }
        if (viewModel) {
            viewModel->defaults().waitForPendingWrites();
            viewModel->defaults().endWrites();
        }
    });
    // The update's exit: its quit, bounded, begins now, whatever the windows make of the request
    // to close that follows.
    connect(lifecycle.get(), &AppLifecycle::willExitForUpdate, this, [this] {
        if (hasBegunQuitting()) {
            return;
        }
        announcedQuit_.start([viewModel = QPointer(this)](CancelToken) -> QCoro::Task<> {
            if (!viewModel) {
                co_return;
            }
            QCoro::Task<bool> quitting = viewModel->finishAndSaveBeforeQuit();
            (void)co_await std::move(quitting);
        });
    });
}

void TranslatorViewModel::saveBeforeQuitting()
{
    // Each step looks the view model up again: a step may be the last thing it lives to see.
    const QPointer viewModel(this);
    (void)recordingsLibrary().persistRecordingsNow();
    if (viewModel) {
        rememberCoachPractice();
    }
    if (viewModel) {
        settings().coach.saveToDefaults(defaults());
    }
}

} // namespace aurelin
