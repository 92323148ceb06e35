/*
 * Decides whether a line heard on a microphone that two people share may be answered
 * automatically, since the channel alone cannot say who spoke. The notice warns the user once such
 * sharing is detected. For a closed sentence, the gate stores its ID, collects the conversation up
 * to it and starts a job that asks the judge service for probabilities. The job comes back through
 * either the apply or the failure method, and both drop a result whose sentence is no longer the
 * gated one. A sentence that is turned down or cannot be judged joins the skipped set.
 */
#include "session/assist/answer_assistant.h"

#include "base/event_loop_hop.h"
#include "base/text.h"
#include "clients/zor/zor_client.h"
#include "records/debug_event.h"
#include "records/speech_echo.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "transcript/caption_grouping.h"
#include "transcript/live_transcript_session.h"

#include <QPointer>

namespace aurelin {

namespace {

using Level = DebugEvent::Level;
using Category = DebugEvent::Category;

// Replies suggested this recently may be what the user is reading out.
constexpr double readingOutWindow = 180;
// At most this many of them go ahead of the conversation.
constexpr qsizetype readingOutLimit = 6;
// Both the turn and the wish for an answer must reach this to answer a shared-microphone line.
constexpr double answerAtLeast = 0.50;

// What the gate's job carries, fixed when the gate starts: later changes of the key, the
// selection or the conversation do not reach it.
struct GateAsk {
    ZorClient zor;
    QString state;
    QString key;
    QUuid recordingID;
    Sentence sentence;
};

// Reaches the view model only on the main thread and only while it exists.
QCoro::Task<> gateJob(QPointer<TranslatorViewModel> viewModel, GateAsk ask, CancelToken token)
{
    // Started jobs begin on a later turn of the event loop, never inside their caller.
    EventLoopHop hop;
    co_await hop;
    // The view model may have been destroyed, or the job replaced, during the hop, so both are
    // checked before the first use. The same check follows the service call.
    if (!viewModel || token.isCancelled()) {
        co_return;
    }
    // Named so that the subscription lives until the coroutine ends; an unnamed temporary would be
    // destroyed at the end of this statement.
    const CancelToken::Subscription linked = viewModel->assist().watch(token);
    const std::vector<ZorQuestion> questions = AnswerJudge::onClose();
    const DebugCallback noDebug;
    ZorClient::Probabilities received;
    // Carries the error text out of the handler, so that it is reported only after the
    // cancellation check below.
    std::optional<QString> failure;
    try {
        QCoro::Task<ZorClient::Probabilities> call = ask.zor.probabilities(ask.state, questions, ask.key, noDebug, token);
        received = co_await std::move(call);
    } catch (const std::exception& error) {
        failure = ViewModelHelpers::describe(error);
    }
    // Cancellation is tested before the failure: a replaced job whose call threw must not be
    // reported as the service being unavailable.
    if (token.isCancelled() || !viewModel) {
        co_return;
    }
    if (failure) {
        viewModel->assist().reportSharedMicrophoneFailure(ask.sentence.id, *failure);
        co_return;
    }
    AnswerJudge::Probabilities answers;
    for (auto it = received.cbegin(); it != received.cend(); ++it) {
        answers.emplace(it.key(), it.value());
    }
    viewModel->assist().applySharedMicrophoneAnswer(ask.sentence, ask.recordingID, answers);
}

// A missing answer counts as 0 and so fails the 0.50 limit: an incomplete reply can never open the
// gate by itself.
double answerFor(const AnswerJudge::Probabilities& answers, const QString& name)
{
    const auto found = answers.find(name);
    return found == answers.end() ? 0 : found->second;
}

} // namespace

void AnswerAssistant::noticeSharedMicrophoneIfNeeded()
{
    // The flag is set only once sharing has been detected, so until then each call scans the
    // sentences again.
    if (vm_.warnedAboutSharedMicrophone() || vm_.isRemoteConversation() || !answersAutomatically()) {
        return;
    }
    const bool twoLanguages = vm_.translatesThisConversation();
    bool sawMicrophone = false;
    bool sawChinese = false;
    bool sawOther = false;
    const SnapshotList<Sentence>& sentences = vm_.liveTranscript()->snapshot().sentences;
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        const Sentence& sentence = sentences[i];
        if (!sentence.isClosed || sentence.channel != CaptureChannel::microphone) {
            continue;
        }
        sawMicrophone = true;
        // With one language, a single closed microphone sentence settles it; with two, the scan
        // goes on until both kinds have been seen.
        if (!twoLanguages) {
            break;
        }
        // Both languages came through the microphone: both people speak into it.
        (CaptionGrouping::looksChinese(sentence.text) ? sawChinese : sawOther) = true;
        if (sawChinese && sawOther) {
            break;
        }
    }
    // For example, two closed Chinese sentences in a two-language conversation give no notice, but
    // a third that does not look Chinese does. In a one-language conversation the first sentence
    // is enough.
    const bool shared = twoLanguages ? sawChinese && sawOther : sawMicrophone;
    if (!shared) {
        return;
    }
    const bool zor = vm_.hasZorKey();
    vm_.setWarnedAboutSharedMicrophone(true);
    if (twoLanguages) {
        vm_.setLiveNotice(
            zor ? QStringLiteral("两个人共用一支麦克风，Zor 会按文字判断后再自动助答；你也可以在字幕上标记说话人或手动助答。")
                : QStringLiteral("两个人共用一支麦克风。未配置 Zor 时自动助答暂停；你可以在字幕上手动助答。"));
        vm_.addDebug(Level::warning, Category::transcription, QStringLiteral("两个说话人共用一支麦克风"),
                     QStringLiteral("无法靠声道认人；自动助答需 Zor 文字判断"), QStringLiteral("shared_microphone"));
    } else {
        vm_.setLiveNotice(
            zor ? QStringLiteral("你们共用一支麦克风，我无法靠声道认人。Zor 会按文字判断后再自动助答；你也可以在字幕上标记说话人或手动助答。")
                : QStringLiteral("你们共用一支麦克风，我无法靠声道认人。未配置 Zor 时自动助答暂停；你可以在字幕上手动助答。"));
        vm_.addDebug(Level::warning, Category::transcription, QStringLiteral("同语种共用一支麦克风"),
                     QStringLiteral("同语种现场无法靠声道或语言识别说话人；自动助答需 Zor 文字判断"),
                     QStringLiteral("shared_microphone_same_language"));
    }
}

// Asks whether this closed sentence deserves an automatic answer. It returns at once; the verdict
// arrives later through applySharedMicrophoneAnswer or reportSharedMicrophoneFailure.
void AnswerAssistant::gateSharedMicrophoneAnswer(const Sentence& sentence)
{
    // A newer sentence replaces the one being judged.
    vm_.editLiveAssistGateTask(cancelAndClear);
    // Set before any exit below, and cleared again by skip. While it is set, it is the key by
    // which a returning job proves that its sentence is still the one being judged.
    vm_.setLiveAssistGateSentence(sentence.id);
    const auto skip = [&] {
        vm_.setLiveAssistGateSentence(std::nullopt);
        vm_.editAutoAssistSkippedSentenceIDs([&](QSet<SentenceID>& skipped) { skipped.insert(sentence.id); });
    };
    // Without a key or a selected recording there is nothing to ask or to ask about, so the
    // sentence is skipped rather than answered unjudged.
    const RecordingEntry* selected = vm_.selectedRecording();
    if (!vm_.hasZorKey() || !selected) {
        skip();
        vm_.addDebug(Level::warning, Category::assistant, QStringLiteral("现场自动助答需要 Zor；这句可从字幕手动助答"),
                     QString(), QStringLiteral("assist_shared_mic_no_zor"));
        return;
    }
    const QStringList lines = recentConversationLines(*selected, sentence.id, false, true, std::nullopt, true);
    // Empty when the sentence has no row in the recording, or when none of the collected rows has
    // text.
    if (lines.isEmpty()) {
        skip();
        return;
    }
    GateAsk ask{
        .zor = vm_.zor(),
        .state = sharedMicrophoneJudgeContext(lines),
        .key = vm_.settings().zorAPIKey,
        .recordingID = selected->id,
        .sentence = sentence,
    };
    // The job yields to the event loop before doing anything, so its handle is stored here before
    // the job can finish and clear it.
    vm_.setLiveAssistGateTask(
        startTask([viewModel = QPointer<TranslatorViewModel>(&vm_), ask = std::move(ask)](CancelToken token) {
            // The captured ask is const in this lambda, so gateJob receives a copy, which its
            // coroutine frame owns after the lambda is gone.
            return gateJob(viewModel, ask, std::move(token));
        }));
}

void AnswerAssistant::applySharedMicrophoneAnswer(const Sentence& sentence, const QUuid& recordingID,
                                                  const AnswerJudge::Probabilities& answers)
{
    // A late answer for a session, a shown recording or a sentence that moved on is dropped.
    if (!vm_.isLiveInterpreting() || vm_.activeRecordingID() != recordingID
        || vm_.selectedRecordingID() != recordingID || vm_.liveAssistGateSentence() != sentence.id) {
        return;
    }
    // Cleared before the verdict is acted on, so that no path below leaves the gate occupied.
    vm_.setLiveAssistGateTask(std::nullopt);
    vm_.setLiveAssistGateSentence(std::nullopt);
    // Read now and not when the question was asked, because the user may have marked the caption
    // meanwhile. A line marked as the user's own, or blocked, ends here whatever the scores say.
    const AssistCaptionDisposition disposition = assistDisposition({sentence.id});
    if (disposition == AssistCaptionDisposition::mine || disposition == AssistCaptionDisposition::blocked) {
        return;
    }
    const double theirTurn = answerFor(answers, QStringLiteral("their_turn"));
    const double wantsAnswer = answerFor(answers, QStringLiteral("wants_answer"));
    // A mark as the other side's line overrides the scores. Otherwise both must reach the limit:
    // 0.50 and 0.50 opens the answer, while 0.90 and 0.49 does not.
    if (disposition == AssistCaptionDisposition::theirs || (theirTurn >= answerAtLeast && wantsAnswer >= answerAtLeast)) {
        openAutomaticAnswer(sentence, answers);
        return;
    }
    vm_.editAutoAssistSkippedSentenceIDs([&](QSet<SentenceID>& skipped) { skipped.insert(sentence.id); });
    cancelPendingAssist(sentence.id);
    vm_.addDebug(Level::info, Category::assistant, QStringLiteral("Zor 拦住现场自动助答；可从字幕手动发起"),
                 QStringLiteral("their_turn=") + text::formatFixed(theirTurn, 2) + QStringLiteral(" · wants_answer=")
                     + text::formatFixed(wantsAnswer, 2) + QStringLiteral("（两项均需 ≥0.50）"),
                 QStringLiteral("assist_shared_mic_blocked"));
}

// Closes the gate without an answer. The sentence is recorded as skipped, just as when no key is
// configured.
void AnswerAssistant::reportSharedMicrophoneFailure(const SentenceID& sentence, const QString& description)
{
    if (vm_.liveAssistGateSentence() != sentence) {
        return;
    }
    vm_.setLiveAssistGateTask(std::nullopt);
    vm_.setLiveAssistGateSentence(std::nullopt);
    vm_.editAutoAssistSkippedSentenceIDs([&](QSet<SentenceID>& skipped) { skipped.insert(sentence); });
    vm_.addDebug(Level::warning, Category::assistant, QStringLiteral("Zor 无法判断现场说话人；这句可从字幕手动助答"),
                 description, QStringLiteral("assist_shared_mic_zor_unavailable"));
}

// Builds the judge's text for both this gate and the question asked during a pause. Recent
// suggestions go in front, so that the judge can recognise a user who is reading one aloud.
QString AnswerAssistant::sharedMicrophoneJudgeContext(const QStringList& lines) const
{
    const QStringList replies = SpeechEcho::recentReplies(vm_.suggestionHistory(), vm_.clock().now(), readingOutWindow);
    if (replies.isEmpty()) {
        return lines.join(QStringLiteral("\n\n"));
    }
    QStringList parts;
    // Keeps the tail of the list: with 8 replies it starts at index 2 and takes six; with 4 the
    // difference is -2, which is raised to 0, and all four are taken.
    for (const QString& reply : replies.mid(std::max<qsizetype>(replies.size() - readingOutLimit, 0))) {
        parts << QStringLiteral("我刚看到的助答建议（可能正在复述）：") + reply;
    }
    // The conversation goes last, so the text still ends with the line to be judged.
    parts << lines;
    return parts.join(QStringLiteral("\n\n"));
}

} // namespace aurelin
