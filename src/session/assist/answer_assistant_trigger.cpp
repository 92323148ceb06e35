#include "session/assist/answer_assistant.h"

#include "base/text.h"
#include "records/answer_worthiness.h"
#include "records/debug_event.h"
#include "records/speech_echo.h"
#include "session/core/translator_view_model.h"
#include "session/passes/transcript_passes.h"
#include "transcript/caption_grouping.h"
#include "transcript/live_transcript_session.h"

namespace aurelin {

namespace {

// A closed sentence shorter than this is never answered automatically.
constexpr qsizetype shortestAnswerable = 2;

} // namespace

bool AnswerAssistant::answersAutomatically() const
{
    const AppMode mode = vm_.mode();
    return mode == AppMode::assist
        || (mode == AppMode::record && vm_.sceneToReturnTo() == ConversationScene::assist);
}

void AnswerAssistant::autoSuggestIfOtherSideFinished(const std::optional<Sentence>& sentence)
{
    if (!answersAutomatically() || !vm_.isLiveInterpreting()) {
        return;
    }
    // Two absent ids count as equal.
    if (vm_.selectedRecordingID() != vm_.activeRecordingID()) {
        return;
    }
    if (!sentence || !sentence->isClosed || text::length(sentence->text) < shortestAnswerable) {
        return;
    }
    if (vm_.lastAutoSuggestedSentence() == sentence->id) {
        return;
    }
    const AssistCaptionDisposition disposition = assistDisposition({sentence->id});
    if (disposition == AssistCaptionDisposition::mine || disposition == AssistCaptionDisposition::blocked) {
        return;
    }
    const bool theirs = disposition == AssistCaptionDisposition::theirs;
    const bool remote = vm_.isRemoteConversation();
    const bool fromMicrophone = sentence->channel == CaptureChannel::microphone;
    const QString heard = sentence->bestText();

    // The user reading a suggested reply aloud into a shared microphone: marked as theirs even
    // without a key, so later passes over the sentence skip it through the mark.
    if (!theirs && !remote && fromMicrophone
        && SpeechEcho::isRecentEcho(heard, vm_.suggestionHistory(), vm_.clock().now())) {
        vm_.setLastAutoSuggestedSentence(sentence->id);
        setAssistDisposition(AssistCaptionDisposition::mine, {sentence->id});
        vm_.addDebug(DebugEvent::Level::info, DebugEvent::Category::assistant,
                     QStringLiteral("识别为我在复述助答，跳过自动助答"), QString(),
                     QStringLiteral("assist_suggestion_echo"));
        return;
    }
    if (!vm_.passes().hasAPIKey()) {
        return;
    }
    // On a microphone that may carry both people only the judge can tell who spoke.
    const bool throughGate = !remote && fromMicrophone && !theirs;
    if (!throughGate && !theirs && !isTheOtherSide(*sentence)) {
        return;
    }
    if (!AnswerWorthiness::isWorthAnswering(heard)) {
        return;
    }
    vm_.setLastAutoSuggestedSentence(sentence->id);
    if (throughGate) {
        gateSharedMicrophoneAnswer(*sentence);
    } else {
        openAutomaticAnswer(*sentence, std::nullopt);
    }
}

bool AnswerAssistant::isTheOtherSide(const Sentence& sentence) const
{
    switch (assistDisposition({sentence.id})) {
    case AssistCaptionDisposition::theirs:
        return true;
    case AssistCaptionDisposition::mine:
    case AssistCaptionDisposition::blocked:
        return false;
    case AssistCaptionDisposition::automatic:
        break;
    }
    // The far side of a call comes through the computer's sound, the user through the microphone.
    if (vm_.isRemoteConversation()) {
        return sentence.channel == CaptureChannel::system;
    }
    // The counterpart speaks the other language: Chinese is the user's own.
    if (vm_.translatesThisConversation() && CaptionGrouping::looksChinese(sentence.text)) {
        return false;
    }
    return !SpeechEcho::isRecentEcho(sentence.bestText(), vm_.suggestionHistory(), vm_.clock().now());
}

void AnswerAssistant::openAutomaticAnswer(const Sentence& sentence,
                                          const std::optional<AnswerJudge::Probabilities>& judged)
{
    if (!vm_.isLiveInterpreting() || vm_.selectedRecordingID() != vm_.activeRecordingID()) {
        return;
    }
    // Looked up now: the user may have marked the caption while the judge was thinking.
    const AssistCaptionDisposition disposition = assistDisposition({sentence.id});
    if (disposition == AssistCaptionDisposition::mine || disposition == AssistCaptionDisposition::blocked) {
        return;
    }
    const std::optional<int> speculated = vm_.speculatedRound();
    const bool continuing = speculated && *speculated == vm_.suggestionRound()
        && vm_.speculatedSentenceID() == sentence.id;
    vm_.setSpeculatedRound(std::nullopt);
    vm_.setSpeculatedSentenceID(std::nullopt);
    // A continued round keeps the speech end taken when its early draft was made.
    if (!continuing) {
        vm_.setSuggestionSpeechEndedAt(sentence.endedAt);
    }
    suggestResponse({.replacingInFlight = true, .continuingRound = continuing, .answering = sentence});

    if (judged) {
        // The gate asked every question already: no second request.
        const auto clear = judged->find(QStringLiteral("question_is_clear"));
        if (clear != judged->end() && clear->second < AnswerJudge::blockBelow) {
            noteRoundUnclear(vm_.suggestionRound());
        }
        return;
    }
    const RecordingEntry* selected = vm_.selectedRecording();
    if (!selected) {
        return;
    }
    // The user said the line is the counterpart's: no judge overrules that.
    if (assistDisposition({sentence.id}) == AssistCaptionDisposition::theirs) {
        return;
    }
    const int round = vm_.suggestionRound();
    judgeWorthAnswering(round, recentConversationLines(*selected, std::nullopt, false, false, std::nullopt, true));
}

void AnswerAssistant::reconsiderAssistAfterSourceRevision(const SentenceID& id)
{
    if (!answersAutomatically() || !vm_.isLiveInterpreting()) {
        return;
    }
    if (vm_.lastAutoSuggestedSentence() == id) {
        return;
    }
    // Only the newest sentence, or one the user merely acknowledged since: a line the user went
    // on to answer, or that the counterpart followed up, is no longer the question.
    const SnapshotList<Sentence>& sentences = vm_.liveTranscript()->snapshot().sentences;
    for (qsizetype i = sentences.size() - 1; i >= 0; --i) {
        const Sentence& sentence = sentences[i];
        if (sentence.id == id) {
            // A copy: the trigger writes to the transcript's observers, which may drop the snapshot.
            const Sentence revised = sentence;
            autoSuggestIfOtherSideFinished(revised);
            return;
        }
        if (!isUsersBackChannel(sentence)) {
            return;
        }
    }
}

bool AnswerAssistant::isUsersBackChannel(const Sentence& sentence) const
{
    return sentence.isClosed && !isTheOtherSide(sentence) && !AnswerWorthiness::isWorthAnswering(sentence.bestText());
}

} // namespace aurelin
