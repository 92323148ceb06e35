#include "session/passes/transcript_passes.h"

#include "audio/pcm/pcm16_wav_writer.h"
#include "base/app_error.h"
#include "base/clock.h"
#include "base/text.h"
#include "clients/openai_client.h"
#include "records/debug_event.h"
#include "session/assist/answer_assistant.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/passes/source_audio_review_job.h"
#include "transcript/transcription_final_reconciler.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <utility>

namespace aurelin {
namespace {

using Level = DebugEvent::Level;
using Category = DebugEvent::Category;

constexpr int reviewSampleRate = 24'000;
constexpr double reviewBytesPerSecond = 48'000; // mono PCM16 at 24 kHz
constexpr qsizetype storedTranscriptCharacters = 4'096;

// Whether the review may still touch the view model: not cancelled, and the recording still
// holds the live transcript (the session may have been finished or replaced meanwhile).
bool stillApplies(const QPointer<TranslatorViewModel>& viewModel, const CancelToken& token, const QUuid& recordingID)
{
    return !token.isCancelled() && viewModel && viewModel->passes().holdsLiveTranscript(recordingID);
}

// The review of one channel. Its parameters live in the coroutine frame.
QCoro::Task<> sourceAudioReview(QPointer<TranslatorViewModel> viewModel, QUuid recordingID, QString model,
                                double audioSeconds, SourceAudioReviewJob job, TranslatorSettings settings,
                                CaptureChannel channel, CancelToken token)
{
    if (!stillApplies(viewModel, token, recordingID)) {
        co_return;
    }
    // Counted before the request: the audio is billed whatever comes back. The recording's
    // index is saved when the recording is finished.
    viewModel->editLiveUsage([&](UsageTally& usage) { usage.addSourceAudioReview(model, audioSeconds); });
    viewModel->recordingsLibrary().updateRecording(recordingID, false, [&](RecordingEntry& entry) {
        entry.usage.addSourceAudioReview(model, audioSeconds);
    });

    Clock& clock = viewModel->clock();
    const Date startedAt = clock.now();
    const OpenAIClient* client = &viewModel->client();
    const DebugCallback onDebug = viewModel->debugForwarder();
    std::optional<QString> transcript;
    QString failure;
    try {
        QByteArray wav = PCM16WavWriter::data(job.pcm, reviewSampleRate, 1);
        QCoro::Task<QString> call = client->reviewSourceAudio(std::move(wav), std::move(settings), clock, onDebug, token);
        QString text = co_await std::move(call);
        transcript = std::move(text);
    } catch (const std::exception& error) {
        // The live text stays whatever went wrong; the entry below says what did.
        failure = debugText(error);
    }
    if (!stillApplies(viewModel, token, recordingID)) {
        co_return;
    }

    TranscriptPasses& passes = viewModel->passes();
    SourceAudioReviewResult result;
    result.model = model;
    result.channel = channel;
    result.audioSeconds = audioSeconds;
    if (!transcript) {
        result.elapsedSeconds = clock.now().secondsSince(startedAt);
        result.status = QStringLiteral("failed");
        viewModel->editSourceAudioReviews([&](std::vector<SourceAudioReviewResult>& reviews) { reviews.push_back(result); });
        viewModel->addDebug(Level::warning, Category::transcription, QStringLiteral("原音复核未完成，保留实时结果"),
                            failure, QStringLiteral("source_audio_review_failed"));
        co_return;
    }

    const std::optional<int> changed = passes.applySourceAudioCorrections(*transcript, job, channel, recordingID);
    result.elapsedSeconds = clock.now().secondsSince(startedAt);
    result.status = changed ? QStringLiteral("complete") : QStringLiteral("unaligned");
    result.changedSentences = changed.value_or(0);
    result.transcript = text::prefix(*transcript, storedTranscriptCharacters);
    viewModel->editSourceAudioReviews([&](std::vector<SourceAudioReviewResult>& reviews) { reviews.push_back(result); });
    if (!changed) {
        viewModel->addDebug(Level::warning, Category::transcription, QStringLiteral("原音复核无法安全对齐，保留原字幕"), {},
                            QStringLiteral("source_audio_review_unaligned"));
        co_return;
    }
    passes.projectTranscript(recordingID, passes.liveProjectionStatus());
    passes.dispatchPendingTranslations(recordingID);
    const double elapsed = clock.now().secondsSince(startedAt);
    viewModel->addDebug(Level::info, Category::transcription,
                        QStringLiteral("原音复核完成，更新 ") + QString::number(*changed) + QStringLiteral(" 句"),
                        QStringLiteral("model: ") + model + QStringLiteral("; audio: ") + text::formatDouble(audioSeconds)
                            + QStringLiteral("s; elapsed: ") + text::formatDouble(elapsed) + QStringLiteral("s"),
                        QStringLiteral("source_audio_review_applied"));
}

} // namespace

std::optional<QString> TranscriptPasses::sourceAudioReviewModel(const TranslatorSettings& settings)
{
    if (!settings.repairSource) {
        return std::nullopt;
    }
    // The client picks its model by the same rule.
    const QString realtime = settings.models.resolved(ModelJob::realtimeTranscribe, settings.activeMode);
    if (realtime == u"gpt-realtime-whisper") {
        return QStringLiteral("gpt-transcribe");
    }
    if (realtime.startsWith(u"gpt-transcribe")) {
        return realtime;
    }
    return std::nullopt;
}

bool TranscriptPasses::dispatchSourceAudioReview(const QUuid& recordingID)
{
    // A paused session is still live: no review at a pause.
    const std::optional<QString> model = sourceAudioReviewModel(vm_.settings());
    if (vm_.isLiveInterpreting() || !model || vm_.activeChannels().empty()) {
        return false;
    }
    // Chosen from one snapshot before any review starts: every sentence with source text of its own.
    std::vector<std::pair<CaptureChannel, std::vector<Sentence>>> chosen;
    {
        const SnapshotList<Sentence>& sentences = vm_.liveTranscript()->snapshot().sentences;
        for (const CaptureChannel channel : vm_.activeChannels()) {
            std::vector<Sentence> picked;
            for (const Sentence& sentence : sentences) {
                if (sentence.channel == channel && !sentence.isTranslationOnly()) {
                    picked.push_back(sentence);
                }
            }
            chosen.emplace_back(channel, std::move(picked));
        }
    }

    bool started = false;
    for (auto& choice : chosen) {
        const CaptureChannel channel = choice.first;
        if (choice.second.empty()) {
            continue; // its audio stays unclaimed
        }
        std::optional<QByteArray> pcm =
            vm_.editSourceAudioBuffer([&](SourceAudioReviewBuffer& buffer) { return buffer.claim(channel); });
        if (!pcm) {
            continue;
        }
        TranslatorSettings settings = vm_.assist().settingsWithGlossary();
        const double audioSeconds = double(pcm->size()) / reviewBytesPerSecond;
        SourceAudioReviewJob job{std::move(*pcm), std::move(choice.second)};
        const TaskRef task = startTask([viewModel = QPointer(&vm_), recordingID, model = *model, audioSeconds,
                                        job = std::move(job), settings = std::move(settings), channel](CancelToken token) {
            return sourceAudioReview(viewModel, recordingID, model, audioSeconds, job, settings, channel,
                                     std::move(token));
        });
        trackProcessingTask(task);
        started = true;
    }
    return started;
}

std::optional<int> TranscriptPasses::applySourceAudioCorrections(const QString& transcript,
                                                                 const SourceAudioReviewJob& job,
                                                                 CaptureChannel channel, const QUuid& recordingID)
{
    if (!holdsLiveTranscript(recordingID) || job.sentences.empty()) {
        return std::nullopt;
    }
    LiveTranscriptSession& live = *vm_.liveTranscript();

    // Read from the snapshot in place, then filed once nothing refers to it any more.
    struct Filing {
        SentenceID id;
        QString expecting;
        QString text;
    };
    std::vector<Filing> filings;
    {
        const SnapshotList<Sentence>& current = live.snapshot().sentences;
        QSet<SentenceID> jobIDs;
        for (const Sentence& sentence : job.sentences) {
            if (sentence.channel != channel) {
                return std::nullopt;
            }
            jobIDs.insert(sentence.id);
        }
        QHash<SentenceID, const Sentence*> found;
        for (const Sentence& sentence : current) {
            if (jobIDs.contains(sentence.id)) {
                found.insert(sentence.id, &sentence);
            }
        }
        // The transcript must not have changed under the review: every sentence still there
        // with the raw text it had (a revision by another pass meanwhile is fine).
        QString previous;
        for (const Sentence& sentence : job.sentences) {
            const Sentence* now = found.value(sentence.id);
            if (!now || now->channel != channel || !text::canonicallyEqual(now->text, sentence.text)) {
                return std::nullopt;
            }
            previous += sentence.text;
        }
        const auto revisions = TranscriptionFinalReconciler::revisions(previous, transcript, current, channel, true);
        if (!revisions) {
            return std::nullopt;
        }
        for (const TranscriptionFinalReconciler::Revision& revision : *revisions) {
            if (const Sentence* sentence = found.value(revision.id)) {
                filings.push_back({revision.id, sentence->bestText(), revision.text});
            }
        }
    }

    int count = 0;
    const Date now = vm_.clock().now();
    for (const Filing& filing : filings) {
        if (live.reviseSource(filing.id, channel, filing.expecting, filing.text, SourceRevisionOrigin::repaired, now)) {
            ++count;
        }
    }
    return count;
}

} // namespace aurelin
