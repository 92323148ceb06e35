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
    // Each step looks the view model up again: a step may be the last thing it lives to see.
    const auto saveBeforeQuitting = [viewModel = QPointer(this)] {
        if (viewModel) {
            // The window is going: the index lands before the signal returns, ahead of the
            // update's backstop that ends the process a few seconds later, and a failure is in
            // the debug log by then, since the event loop may not turn again.
            RecordingsLibrary& library = viewModel->recordingsLibrary();
            (void)library.persistRecordingsNow();
            library.finishPendingWrites();
        }
        if (viewModel) {
            viewModel->rememberCoachPractice();
        }
        if (viewModel) {
            viewModel->settings().coach.saveToDefaults(viewModel->defaults());
        }
    };
    connect(lifecycle.get(), &AppLifecycle::willTerminate, this, saveBeforeQuitting);
    connect(lifecycle.get(), &AppLifecycle::willExitForUpdate, this, saveBeforeQuitting);
}

} // namespace aurelin
