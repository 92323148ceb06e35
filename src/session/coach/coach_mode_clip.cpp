// Push-to-talk turns: one microphone clip at a time, transcribed whole and answered by the teacher.
#include "session/coach/coach_mode.h"

#include "audio/capture/audio_chunk_recorder.h"
#include "audio/capture/readiness.h"
#include "audio/files/live_audio_recovery.h"
#include "base/cancel_token.h"
#include "base/clock.h"
#include "base/scratch_space.h"
#include "base/text.h"
#include "records/coach_speech_player.h"
#include "records/translator_error.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "session/library/recordings_library.h"
#include "session/live/live_engine.h"
#include "transcript/live_transcript_session.h"

#include <QFile>
#include <QPointer>

#include <exception>

namespace aurelin {
namespace {

// Long enough that a clip is one file; a chunk rotated before the stop is only in the way.
constexpr double clipChunkSeconds = 600;
constexpr double localTranscriptionTimeout = 90;

using Level = DebugEvent::Level;
using Category = DebugEvent::Category;

// The clip holds the learner's voice: it never stays in the private folder after its turn.
void removeClip(const QString& file)
{
    (void)QFile::remove(file);
}

bool isEmptyTranscript(const std::exception& error)
{
    const auto* translator = dynamic_cast<const TranslatorError*>(&error);
    return translator && translator->errorCase() == TranslatorError::Case::emptyTranscript;
}

} // namespace

QString CoachMode::microphoneFailureText(const QString& description)
{
    const QString reason = Readiness::isPermissionDenial(description)
        ? Readiness::permissionText(Readiness::Step::microphone)
        : description;
    return QStringLiteral("麦克风打不开：") + reason;
}

void CoachMode::toggleCoachUtterance()
{
    if (!vm_.isCoachSession()) {
        return;
    }
    switch (vm_.coachTurn()) {
    case CoachTurn::ready:
        if (startingClip_) {
            return;
        }
        // Runs at once up to the recorder's start, so a second press already sees it starting.
        (void)startTask([viewModel = QPointer(&vm_)](CancelToken) -> QCoro::Task<> {
            if (!viewModel) {
                co_return;
            }
            QCoro::Task<> begin = viewModel->coach().beginCoachUtterance();
            co_await std::move(begin);
        });
        return;
    case CoachTurn::listening:
        (void)startTask([viewModel = QPointer(&vm_)](CancelToken) -> QCoro::Task<> {
            if (!viewModel) {
                co_return;
            }
            QCoro::Task<> end = viewModel->coach().endCoachUtterance();
            co_await std::move(end);
        });
        return;
    case CoachTurn::thinking:
        return;
    }
}

QCoro::Task<> CoachMode::beginCoachUtterance()
{
    startingClip_ = true;
    vm_.coachSpeechPlayer().stop();
    vm_.setCoachSpeakingCardID(std::nullopt);
    vm_.setIsCoachSpeaking(false);

    const std::optional<QUuid> practice = vm_.activeRecordingID();
    const QPointer<TranslatorViewModel> alive(&vm_);
    ChunkRecorder& recorder = vm_.microphoneRecorder();
    ChunkRecorder::Request request;
    request.chunkSeconds = clipChunkSeconds;
    request.onLevel = vm_.live().levelCallback();
    request.onChunk = removeClip;
    request.produceChunkFiles = true;
    // On disk (a turn may run for minutes), in the practice's own capture folder: a clip cut off
    // by a crash is found there by the next launch.
    request.chunkFolder = practice ? vm_.live().captureFolder(*practice) : QString();
    if (request.chunkFolder.isEmpty()) {
        request.chunkFolder = vm_.scratch().folder();
    } else if (const std::optional<double> startsAt = vm_.live().secondsIntoActiveRecording()) {
        // Where it lies in the practice goes into its name from its first byte, as into a
        // kept clip's; the microphone's start may yet take a moment of it.
        request.firstChunkNameTail = LiveAudioRecovery::spokenAtTail(*startsAt);
    }

    std::optional<QString> failure;
    QString failureDetail;
    try {
        QCoro::Task<ChunkRecorder::StartReport> starting = recorder.start(std::move(request));
        co_await std::move(starting);
    } catch (const std::exception& error) {
        failure = ViewModelHelpers::describe(error);
        failureDetail = debugText(error);
    }
    if (!alive) {
        co_return;
    }
    if (failure) {
        startingClip_ = false;
        vm_.setLastError(microphoneFailureText(*failure));
        vm_.addDebug(Level::error, Category::audio, QStringLiteral("陪练录音启动失败"), failureDetail);
        co_return;
    }
    if (!vm_.isCoachSession() || vm_.activeRecordingID() != practice) {
        // The practice ended (or another began) while the microphone started: this clip
        // belongs to nobody.
        QCoro::Task<std::optional<QString>> stopping = recorder.stop(false);
        const std::optional<QString> file = co_await std::move(stopping);
        if (file) {
            removeClip(*file);
        }
        if (alive) {
            startingClip_ = false;
        }
        co_return;
    }
    startingClip_ = false;
    // Where the clip lies in the practice: on the steady clock, which a change of the wall clock
    // during the practice does not move.
    clipSpokenAt_ = vm_.live().secondsIntoActiveRecording().value_or(0);
    vm_.setCoachTurn(CoachTurn::listening);
}

QCoro::Task<> CoachMode::endCoachUtterance()
{
    if (vm_.coachTurn() != CoachTurn::listening) {
        co_return;
    }
    vm_.setCoachTurn(CoachTurn::thinking);
    const std::optional<QUuid> noted = vm_.activeRecordingID();
    const double spokenAt = clipSpokenAt_;
    const QPointer<TranslatorViewModel> alive(&vm_);
    // Without the final chunk flag: the chunk handler deletes what it is given.
    QCoro::Task<std::optional<QString>> stopping = vm_.microphoneRecorder().stop(false);
    const std::optional<QString> file = co_await std::move(stopping);
    if (!alive) {
        if (file) {
            removeClip(*file);
        }
        co_return;
    }
    // A newer practice may have started while this clip was answered; its turn is its own.
    const auto backToReady = [&] {
        if (alive && alive->activeRecordingID() == noted) {
            alive->setCoachTurn(CoachTurn::ready);
        }
    };
    if (!file) {
        backToReady();
        vm_.addDebug(Level::warning, Category::audio, QStringLiteral("陪练：这段没有录到声音"),
                     QStringLiteral("recorder returned no file"));
        co_return;
    }
    const std::optional<QUuid> active = vm_.activeRecordingID();
    if (active && active == noted) {
        // The clip is the practice's audio from now on, whatever its review gives.
        const QString kept = keepPracticeClip(*file, *active, spokenAt);
        QCoro::Task<> review = reviewCoachClip(kept, *active);
        co_await std::move(review);
        backToReady();
        co_return;
    }
    backToReady();
    removeClip(*file);
}

QString CoachMode::keepPracticeClip(const QString& file, const QUuid& recordingID, double spokenAt)
{
    QString kept = file;
    try {
        // Its name keeps where it was spoken, for a launch that finds it left behind.
        kept = vm_.recordingsLibrary().storeLiveChunk(file, recordingID, spokenAt);
    } catch (const std::exception& error) {
        // Laid out from where the recorder left it.
        vm_.addDebug(Level::warning, Category::audio, QStringLiteral("陪练录音分段未能存入资料库"),
                     ViewModelHelpers::describe(error) + QStringLiteral("\n音频留在：") + file,
                     QStringLiteral("coach_clip_unstored"));
    }
    practiceClips_[recordingID].push_back({kept, spokenAt});
    return kept;
}

QStringList CoachMode::practiceClips(const QUuid& recordingID) const
{
    QStringList paths;
    if (const auto found = practiceClips_.find(recordingID); found != practiceClips_.end()) {
        for (const PracticeClip& clip : found->second) {
            paths << clip.path;
        }
    }
    return paths;
}

QCoro::Task<> CoachMode::reviewCoachClip(QString file, QUuid recordingID)
{
    vm_.rememberCoachPractice();
    // Everything the teacher is asked with is taken now, before the transcription's wait.
    TranslatorSettings settings = vm_.settings();
    CoachSetup setup = settings.coach;
    QString context = coachContext();
    QList<GlossaryTerm> glossary = vm_.liveTranscript()->snapshot().glossary;
    const QPointer<TranslatorViewModel> alive(&vm_);

    QString transcript;
    std::optional<QString> transcriptionFailure;
    try {
        const DebugCallback noDebug;
        QCoro::Task<QString> transcribing = vm_.recordingsLibrary().transcribeFile(
            file, settings, RecognitionLanguage::auto_, noDebug, localTranscriptionTimeout);
        QString heard = co_await std::move(transcribing);
        transcript = std::move(heard);
    } catch (const std::exception& error) {
        // The services call a blank clip an error; here it is a clip of silence.
        if (!isEmptyTranscript(error)) {
            transcriptionFailure = ViewModelHelpers::describe(error);
        }
    }
    if (!alive) {
        co_return;
    }
    if (transcriptionFailure) {
        vm_.setLastError(QStringLiteral("这段没听清，再说一遍试试。"));
        vm_.addDebug(Level::warning, Category::transcription, QStringLiteral("陪练转写失败"), *transcriptionFailure);
        co_return;
    }
    const QString heard = text::trimmed(transcript);
    if (heard.isEmpty()) {
        vm_.addDebug(Level::info, Category::transcription, QStringLiteral("陪练：这段是空的"),
                     QStringLiteral("转写返回空文本"));
        co_return;
    }
    noteCoachReplayState(recordingID, heard, true);

    const OpenAIClient::UsageCallback onUsage =
        vm_.recordingsLibrary().usageRecorder(UsageTally::Kind::coach, recordingID);
    std::optional<QString> answer;
    std::optional<QString> teacherFailure;
    try {
        QCoro::Task<QString> asking = askTeacher(vm_.client(), settings, setup, std::move(context), std::move(glossary),
                                                 heard, onUsage, CancelToken{});
        QString text = co_await std::move(asking);
        answer = std::move(text);
    } catch (const std::exception& error) {
        teacherFailure = ViewModelHelpers::describe(error);
    }
    if (!alive) {
        co_return;
    }
    if (!answer) {
        noteCoachReplayState(recordingID, std::nullopt, false);
        vm_.setLastError(QStringLiteral("这句没能给出说法，再说一遍试试。"));
        vm_.addDebug(Level::warning, Category::assistant, QStringLiteral("陪练卡片失败"), teacherFailure.value_or(QString()));
        co_return;
    }
    if (vm_.activeRecordingID() != recordingID) {
        co_return; // the practice ended while the teacher thought
    }
    const CoachReview card{QUuid::createUuid(), heard, *answer, vm_.clock().now()};
    if (vm_.selectedRecordingID() == recordingID) {
        vm_.editCoachCards([&](std::vector<CoachReview>& cards) { cards.push_back(card); });
    }
    vm_.recordingsLibrary().updateRecording(recordingID, true,
                                            [&](RecordingEntry& entry) { entry.coachCards.push_back(card); });
    noteCoachReplayState(recordingID, std::nullopt, false);
    annotateCoachCard(card.id, recordingID);
    if (setup.speaksAloud) {
        speakCoachTurn(card.id, recordingID);
    }
}

} // namespace aurelin
