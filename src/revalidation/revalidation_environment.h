#pragma once

#include "platform/audio_player.h"
#include "platform/pcm_playback_stream.h"
#include "records/translator_settings.h"
#include "revalidation/scoring/revalidation_scoring_job.h"
#include "session/core/view_model_environment.h"

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace aurelin {

class Clock;
class FilePicker;
class FileWrites;
class TranslatorViewModel;

// What a revalidation sheet's controller takes from the window that opens it, handed in rather
// than reached globally so that a test gives it a manual clock, fake players, a scripted save
// panel and scoring jobs it releases itself. The clock, the picker and the file writer must
// outlive the controller.
struct RevalidationEnvironment {
    Clock& clock;
    // Opens the recording's audio for the sheet's player; throws PlatformError when it cannot be
    // played.
    AudioPlayerOpener openAudioPlayer;
    // The window's save panel.
    FilePicker& filePicker;
    // The window's view model's file writer: the sheet's reference, runs and exports are written
    // there, in the order asked for, so that a quit waits for them as for the view model's own.
    FileWrites& fileWrites;
    // The window the save panel is modal over; none in tests.
    QWidget* window = nullptr;
    // Where the character error rates are computed.
    RevalidationScoringRunner scoring = &scoreOnWorkerThread;
    // Builds a run's worker: a view model on its own support folder with the isolated settings.
    std::function<std::unique_ptr<TranslatorViewModel>(const QString& supportFolder, const TranslatorSettings& settings)>
        makeWorker = {};
    // A new, unopened playback stream for a run's audio monitor; the sound server's by default.
    std::function<std::unique_ptr<PcmPlaybackStream>()> openMonitorStream = &soundServerMonitorStream;

    // Workers built on the window's environment: its clock and endpoints, and its defaults and
    // key store, which a worker never reads or writes.
    [[nodiscard]] static std::function<std::unique_ptr<TranslatorViewModel>(const QString&, const TranslatorSettings&)>
    workerFactory(ViewModelEnvironment environment);
    [[nodiscard]] static std::unique_ptr<PcmPlaybackStream> soundServerMonitorStream();
};

} // namespace aurelin
