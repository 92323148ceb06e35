/*
 * Speaks a coach card aloud and notes what was played for the recording's replay. speakCoachTurn
 * splits the answer into segments, opens a generation on the player, and for each segment supplies
 * cached audio or submits a job to the speech lane. The job tries Google if that is the chosen
 * vendor, then OpenAI, and gives the player a clip or a skip under the segment's index. The
 * generation ties late results to the playback they were made for, and the clip callbacks save
 * audio and times with the recording.
 */
#include "session/coach/coach_mode.h"

#include "base/app_error.h"
#include "base/clock.h"
#include "base/file_error.h"
#include "base/support_paths.h"
#include "base/text.h"
#include "base/uuid_text.h"
#include "clients/google/google_speech_client.h"
#include "clients/openai_client.h"
#include "platform/file_moves.h"
#include "records/coach_speech.h"
#include "records/coach_speech_player.h"
#include "records/debug_event.h"
#include "session/core/lane_runner.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"

#include <QDir>
#include <QPointer>

#include <algorithm>

namespace aurelin {
namespace {

const QString voiceFailure = QStringLiteral("老师语音失败");
// How long the teacher still counts as speaking after the last clip, so that the pending turn
// does not flash between two cards spoken one after the other.
constexpr double speakingAfterglow = 0.7;

QString errorText(const std::exception& error)
{
    return userText(error);
}

// Puts a segment's audio into the cache (kept whatever the player makes of it) and hands it to
// the player, which ignores it when another answer has started since.
void storeClip(TranslatorViewModel& vm, const QUuid& cardID, int index, int generation, const QByteArray& audio)
{
    // Keyed by card and segment index, the pair speakCoachTurn looks up, so speaking the card
    // again can do without synthesis.
    vm.editCoachSpeechCache([&](ByRecording<SpeechClips>& cache) { cache[cardID][index] = audio; });
    vm.coachSpeechPlayer().supply(audio, index, generation);
}

// The synthesis of one segment, run by the speech lane; its parameters live in the coroutine frame.
QCoro::Task<LaneRun::Outcome> speechSegmentJob(QPointer<TranslatorViewModel> viewModel, QUuid cardID, int index,
                                               SpeechSegment segment, int generation, TranslatorSettings settings,
                                               std::optional<QUuid> billed, std::shared_ptr<LaneTicket> ticket,
                                               CancelToken token)
{
    if (!viewModel) {
        co_return LaneRun::Outcome::failed(voiceFailure);
    }
    const OpenAIClient::UsageCallback onUsage =
        viewModel->recordingsLibrary().usageRecorder(UsageTally::Kind::speech, billed, ticket, segment.language);
    // Counted once, before synthesis: a 12-character segment reports 12 and 0, even when OpenAI
    // stands in for Google or both fail.
    onUsage(text::length(segment.text), 0);
    const OpenAIClient* openAI = &viewModel->client();
    const GoogleSpeechClient* google = &viewModel->googleSpeech();
    const DebugCallback noDebug;

    if (settings.effectiveSpeechVendor() == SpeechVendor::google) {
        std::optional<QByteArray> spoken;
        std::optional<QString> googleFailure;
        try {
            QCoro::Task<QByteArray> call = google->speak(segment.text, segment.language, settings, noDebug, token);
            QByteArray audio = co_await std::move(call);
            spoken = std::move(audio);
        } catch (const std::exception& error) {
            googleFailure = errorText(error);
        }
        // Has to precede the use of openAI further down, since both clients were obtained from the
        // view model and it may have gone during the await.
        if (!viewModel) {
            co_return LaneRun::Outcome::failed(voiceFailure);
        }
        // An empty clip from Google is no failure to report, but OpenAI still stands in.
        viewModel->setGoogleSpeechFallback(googleFailure);
        if (spoken && !spoken->isEmpty()) {
            storeClip(*viewModel, cardID, index, generation, *spoken);
            co_return LaneRun::Outcome::done();
        }
    }

    // Reached when Google is not the vendor, or when it threw or returned an empty clip.
    std::optional<QByteArray> spoken;
    try {
        QCoro::Task<QByteArray> call = openAI->speak(segment.text, segment.language, settings, noDebug, token);
        QByteArray audio = co_await std::move(call);
        spoken = std::move(audio);
    } catch (const std::exception&) {
    }
    if (!viewModel) {
        // There is no cache or player left to take the clip, but the outcome still tells whether
        // synthesis worked.
        co_return spoken ? LaneRun::Outcome::done() : LaneRun::Outcome::failed(voiceFailure);
    }
    if (!spoken) {
        // The rest of the answer plays without this segment.
        viewModel->coachSpeechPlayer().skip(index, generation);
        co_return LaneRun::Outcome::failed(voiceFailure);
    }
    storeClip(*viewModel, cardID, index, generation, *spoken);
    co_return LaneRun::Outcome::done();
}

// Lets the teacher count as silent once the afterglow has passed with no other card speaking.
QCoro::Task<> quietAfterSpeaking(QPointer<TranslatorViewModel> viewModel, Clock* clock, CancelToken token)
{
    const bool slept = co_await clock->sleep(speakingAfterglow, std::move(token));
    // If card A ends at 0 s and card B starts at 0.4 s, the check at 0.7 s finds B's id and leaves
    // the speaking flag on.
    if (!slept || !viewModel || viewModel->coachSpeakingCardID()) {
        co_return;
    }
    viewModel->setIsCoachSpeaking(false);
}

// Copies a clip that started playing into the recording's replay folder and notes its start.
void captureClipStart(TranslatorViewModel& vm, const QUuid& target, const QUuid& cardID, const QUuid& clipID,
                      const QUrl& clip, Date startedAt)
{
    // The recording can be deleted while the card is being spoken; then neither file nor entry is
    // written.
    if (!findRecording(vm.recordings(), target)) {
        return;
    }
    const QString folder = QDir(vm.supportDirectory()).filePath(QStringLiteral("replay-performance/") + uuidText(target));
    try {
        vm.ensureSupportDirectory();
        if (!makeOwnerOnlyPath(folder)) {
            throw FileError::unwritable(folder, QStringLiteral("cannot create folder"));
        }
        // The file is named after the clip id, which is also the id of the speech entry below;
        // that links the two. The copy comes first, so an AppError here returns before an entry
        // without audio is added.
        FileMoves::copyToNew(clip.toLocalFile(), QDir(folder).filePath(uuidText(clipID) + QStringLiteral(".mp3")));
    } catch (const AppError& error) {
        vm.addDebug(DebugEvent::Level::warning, DebugEvent::Category::audio, QStringLiteral("老师语音保存失败"),
                    debugText(error));
        return;
    }
    // End time and played duration are unknown at this point; captureClipEnd fills them in.
    const RecordingReplayPerformance::Speech speech{clipID, cardID, startedAt, std::nullopt, std::nullopt};
    vm.coach().updateReplayPerformance(target,
                                       [&](RecordingReplayPerformance& record) { record.speech.push_back(speech); });
}

// Notes when a captured clip stopped and how much of it played.
void captureClipEnd(TranslatorViewModel& vm, const QUuid& target, const QUuid& clipID, Date endedAt, double played)
{
    vm.coach().updateReplayPerformance(target, [&](RecordingReplayPerformance& record) {
        const auto speech = std::find_if(record.speech.begin(), record.speech.end(),
                                         [&](const RecordingReplayPerformance::Speech& entry) { return entry.id == clipID; });
        // There is no entry if saving the clip failed at its start, and then its end is not noted
        // either.
        if (speech != record.speech.end()) {
            speech->endedAt = endedAt;
            speech->playedDuration = played;
        }
    });
}

} // namespace

// The learner gets the short description, while the detail goes to the debug log alone.
void CoachMode::voiceCannotPlay(const AudioPlayer::Failure& failure)
{
    vm_.setLastError(voiceFailure + QStringLiteral("：") + failure.description);
    vm_.addDebug(DebugEvent::Level::error, DebugEvent::Category::audio, voiceFailure,
                 failure.description + u'\n' + failure.detail);
}

// Speaks a card from the shown list, replacing one that is still playing. It does nothing while
// the learner is being recorded, when the card is not shown, or when its answer yields no
// segments. Those checks come before the player is touched, so a refused request does not
// interrupt current speech.
void CoachMode::speakCoachTurn(const QUuid& cardID, const std::optional<QUuid>& captureFor)
{
    if (vm_.coachTurn() == CoachTurn::listening) {
        vm_.addDebug(DebugEvent::Level::info, DebugEvent::Category::audio, QStringLiteral("陪练：正在录你说话，老师先不出声"),
                     QStringLiteral("replay ignored while listening"));
        return;
    }
    const std::vector<CoachReview>& cards = vm_.coachCards();
    const auto card = std::find_if(cards.begin(), cards.end(), [&](const CoachReview& shown) { return shown.id == cardID; });
    if (card == cards.end()) {
        return;
    }
    const std::vector<SpeechSegment> segments = CoachSpeech::segments(card->answer);
    if (segments.empty()) {
        return; // a card speaking now goes on
    }

    CoachSpeechPlayer& player = vm_.coachSpeechPlayer();
    const QPointer<TranslatorViewModel> viewModel(&vm_);
    player.onFinished = [viewModel] {
        if (!viewModel) {
            return;
        }
        // The card id is cleared at once but the speaking flag only after the afterglow;
        // quietAfterSpeaking uses the id to see whether another card has taken over.
        viewModel->setCoachSpeakingCardID(std::nullopt);
        Clock* clock = &viewModel->clock();
        (void)startTask([viewModel, clock](CancelToken token) { return quietAfterSpeaking(viewModel, clock, token); });
    };
    // A clip still playing reports its end through the handlers it started with.
    player.stop();

    // captureFor names the recording whose replay gets the clips; without it the active recording
    // is used.
    const std::optional<QUuid> target = captureFor ? captureFor : vm_.activeRecordingID();
    bool captured = false;
    if (target) {
        if (const RecordingEntry* entry = findRecording(vm_.recordings(), *target)) {
            // Playback is captured only if the target recording itself holds this card, so
            // speaking a card from another recording leaves no trace in the active one.
            captured = std::any_of(entry->coachCards.begin(), entry->coachCards.end(),
                                   [&](const CoachReview& stored) { return stored.id == cardID; });
        }
    }
    // Clip handlers are replaced after stop(), so the end of the interrupted clip is still noted
    // for its own card and recording.
    player.onClipStarted = [viewModel, captured, target, cardID](const QUuid& clipID, const QUrl& clip, Date startedAt) {
        if (viewModel && captured && target) {
            captureClipStart(*viewModel, *target, cardID, clipID, clip, startedAt);
        }
    };
    player.onClipEnded = [viewModel, captured, target](const QUuid& clipID, Date endedAt, double played) {
        if (viewModel && captured && target) {
            captureClipEnd(*viewModel, *target, clipID, endedAt, played);
        }
    };
    // Must come before the loop, because each clip or skip has to carry the number of this
    // playback.
    const int generation = player.begin(int(segments.size()));
    vm_.setCoachSpeakingCardID(cardID);
    vm_.setIsCoachSpeaking(true);

    const TranslatorSettings settings = vm_.settings();
    // Usage goes to the active recording, even when captureFor names a different one for the
    // replay.
    const std::optional<QUuid> billed = vm_.activeRecordingID();
    for (int index = 0; index < int(segments.size()); ++index) {
        // Read afresh each time: supplying a clip may run handlers that change the cache's field.
        const ByRecording<SpeechClips>& cache = vm_.coachSpeechCache();
        if (const auto clips = cache.find(cardID); clips != cache.end()) {
            if (const auto clip = clips->second.find(index); clip != clips->second.end()) {
                // A copy, because the handlers that supply may run could change the cache and
                // invalidate a reference into it.
                const QByteArray audio = clip->second;
                player.supply(audio, index, generation);
                continue;
            }
        }
        const QString key = QStringLiteral("speech-") + uuidText(cardID) + QStringLiteral("-") + QString::number(index);
        (void)vm_.lanes().submit(LaneID::speech, key,
                                 [viewModel, cardID, index, segment = segments[size_t(index)], generation, settings,
                                  billed](std::shared_ptr<LaneTicket> ticket, CancelToken token) {
                                     return speechSegmentJob(viewModel, cardID, index, segment, generation, settings,
                                                             billed, std::move(ticket), std::move(token));
                                 });
    }
}

} // namespace aurelin
