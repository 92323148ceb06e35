// How much of a finished recording's speech went unanswered.

#include "session/library/recordings_library.h"

#include "audio/files/audio_speech_timeline.h"
#include "platform/platform_error.h"
#include "session/core/session_quality.h"
#include "session/core/translator_view_model.h"

#include <QPointer>

#include <vector>

namespace aurelin {

namespace {

// Recordings shorter than this are not measured.
constexpr double shortestMeasured = 10.0;

} // namespace

// Decides on the calling thread whether the selection can be measured, gathers the times of its
// translations, then starts a task that reads the audio and publishes the result. Each call first
// cancels the previous task, even when it goes on to measure nothing.
void RecordingsLibrary::measureSelectedQuality()
{
    // Announced on every call, running or not, so that a caller can be seen asking.
    vm_.editQualityTask([](TaskHandle& task) { task.cancel(); });
    const auto clear = [this] {
        vm_.setSelectedQuality(std::nullopt);
        vm_.setQualityRecordingID(std::nullopt);
    };
    const RecordingEntry* selected = vm_.selectedRecording();
    // A recording that is still being made is left out, as its audio and event log are not
    // finished.
    if (!selected || selected->mode == SessionLabel::coach
        || (vm_.isSessionActive() && vm_.activeRecordingID() == selected->id)) {
        clear();
        return;
    }
    const std::optional<QString> path = selectedRecordingAudioURL();
    // A recording of 9.9 seconds is cleared here; one of exactly 10.0 is measured.
    if (!path || selected->duration < shortestMeasured) {
        clear();
        return;
    }
    const QUuid recordingID = selected->id;
    const double duration = selected->duration;
    // A finished result is reused. If the same recording was still being measured, that task has
    // just been cancelled and no quality is set, so the measurement starts afresh.
    if (vm_.qualityRecordingID() == recordingID && vm_.selectedQuality()) {
        return;
    }
    vm_.setSelectedQuality(std::nullopt);
    // Set before the task starts, because the task compares this id with its own before
    // publishing.
    vm_.setQualityRecordingID(recordingID);

    const std::optional<TranscriptEventLog> log = loadEventLog(recordingID);
    if (!log || log->events.isEmpty()) {
        vm_.setQualityRecordingID(std::nullopt);
        return;
    }
    // Times are counted from the first event: with that at 12:00:00, a translation at 12:00:07.5
    // is stored as 7.5.
    const Date start = log->events.front().at;
    std::vector<double> answered;
    for (const TranscriptEvent& event : log->events) {
        if (event.payload.kind() == TranscriptEvent::Payload::Kind::sentenceTranslated) {
            answered.push_back(event.at.secondsSince(start));
        }
    }

    vm_.editQualityTask([&](TaskHandle& task) {
        task.start([viewModel = QPointer(&vm_), file = *path, answered = std::move(answered), duration,
                    recordingID](CancelToken token) -> QCoro::Task<> {
            std::optional<AudioSpeechTimeline::Result> timeline;
            try {
                // The file is read on a worker thread, which stops once a newer selection
                // cancels this task; every decision stays here.
                QCoro::Task<AudioSpeechTimeline::Result> reading = AudioSpeechTimeline::speechTenths(file, token);
                AudioSpeechTimeline::Result read = co_await std::move(reading);
                timeline = std::move(read);
            } catch (const PlatformError&) {
                // Unreadable audio leaves the quality unset, so a later call for this recording
                // tries again.
                timeline.reset();
            }
            if (token.isCancelled() || !timeline || !viewModel) {
                co_return;
            }
            SessionQuality quality = SessionQuality::measure(timeline->tenths, answered, duration);
            // A result is published only while its recording is still the one being measured.
            if (viewModel->qualityRecordingID() == recordingID) {
                viewModel->setSelectedQuality(std::move(quality));
            }
        });
    });
}

} // namespace aurelin
