/*
 * Turns the user's own actions into answer requests: picking a caption, switching the reply
 * language, or expanding a reply. Each of these checks the view model's state first, then hands an
 * AnswerRequest to suggestResponse with replacingInFlight set, so the work in flight is cancelled.
 * A picked caption opens a new round, while a language switch and an expansion continue the
 * current one. suggestionExpansions only reads state and decides which follow-ups suit the card
 * shown.
 */
#include "session/assist/answer_assistant.h"

#include "base/text.h"
#include "session/core/translator_view_model.h"
#include "session/passes/transcript_passes.h"
#include "transcript/live_transcript_session.h"

#include <algorithm>

namespace aurelin {

namespace {

// The label of an answer asked again in another language.
QString languageSwitchLabel(ReplyLanguage language)
{
    switch (ReplyLanguage::Value(language)) {
    case ReplyLanguage::japanese:
        return QStringLiteral("改用日语");
    case ReplyLanguage::chinese:
        return QStringLiteral("改用中文");
    // auto_ leaves the switch and takes the label after it, so the function returns a label for
    // any value.
    case ReplyLanguage::auto_:
        break;
    }
    return QStringLiteral("改回自动");
}

} // namespace

void AnswerAssistant::assistFromCaption(const SentenceID& id, bool continuingMyThought)
{
    const RecordingEntry* selected = vm_.selectedRecording();
    if (!selected || selected->mode != SessionLabel::assist) {
        return;
    }
    // While interpreting runs, a caption is answered only if the recording on screen is the one
    // being recorded; otherwise the live transcript would belong to another conversation.
    const bool live = vm_.isLiveInterpreting();
    if (live && vm_.activeRecordingID() != selected->id) {
        return;
    }

    std::optional<Sentence> liveSentence;
    if (live) {
        const SnapshotList<Sentence>& sentences = vm_.liveTranscript()->snapshot().sentences;
        for (qsizetype i = 0; i < sentences.size(); ++i) {
            if (sentences[i].id == id) {
                liveSentence = sentences[i];
                break;
            }
        }
    }

    // The same raw id names the live sentence and its stored segment. The segment is required even
    // when the live sentence was found, so a caption not yet in the recording is ignored.
    const auto found = std::find_if(selected->segments.begin(), selected->segments.end(),
                                    [&](const TranscriptSegment& segment) { return segment.id == id.raw; });
    if (found == selected->segments.end()) {
        return;
    }
    if (text::trimmed(found->sourceText).isEmpty() && text::trimmed(found->translatedText).isEmpty()) {
        return;
    }
    // Copied: the fields set below may run observers that change the recordings.
    const TranscriptSegment segment = *found;

    // The user's choice overrides the pending gate. Recording the id as last auto-suggested makes
    // autoSuggestIfOtherSideFinished skip this sentence, so it is not answered a second time by
    // itself.
    if (live) {
        vm_.editLiveAssistGateTask(cancelAndClear);
        vm_.setLiveAssistGateSentence(std::nullopt);
        vm_.setLastAutoSuggestedSentence(id);
    }
    if (vm_.autoAssistSkippedSentenceIDs().contains(id)) {
        vm_.editAutoAssistSkippedSentenceIDs([&](QSet<SentenceID>& skipped) { skipped.remove(id); });
    }

    AnswerRequest request{.replacingInFlight = true, .startedByButton = true, .manualContinuation = continuingMyThought};
    // The live sentence wins over the stored segment because it carries the closed flag and
    // translations that suggestResponse reads. Only one of the two fields is set.
    if (liveSentence) {
        request.answering = std::move(liveSentence);
    } else {
        request.answeringRecordedSegment = segment;
    }
    suggestResponse(request);
}

void AnswerAssistant::setReplyLanguage(ReplyLanguage language)
{
    if (vm_.settings().replyLanguage == language) {
        return;
    }
    vm_.editSettings([&](TranslatorSettings& settings) { settings.replyLanguage = language; });
    vm_.saveSettings();

    // Otherwise the choice waits for the next request.
    if (!vm_.latestSuggestion() || !vm_.passes().hasAPIKey() || vm_.isSuggesting()
        || recentConversationContext().isEmpty() || awaitsAnswer()) {
        return;
    }
    // No sentence is passed, so suggestResponse takes the question from the last card in the
    // history if that card has one. startedByButton makes the request explicit, which restarts the
    // trigger time although the round number stays.
    suggestResponse({.replacingInFlight = true,
                     .continuingRound = true,
                     .startedByButton = true,
                     .labelled = languageSwitchLabel(language)});
}

std::vector<SuggestionExpansion> AnswerAssistant::suggestionExpansions() const
{
    if (!vm_.passes().hasAPIKey() || !vm_.selectedRecording()) {
        return {};
    }
    const std::vector<ResponseSuggestion>& history = vm_.suggestionHistory();
    const std::optional<ResponseSuggestion>& latest = vm_.latestSuggestion();
    // The newest history card comes first; the latest suggestion only stands in while the history
    // is empty.
    const ResponseSuggestion* current = !history.empty() ? &history.back() : (latest ? &*latest : nullptr);
    // Follow-ups work on considered answers and on follow-ups, never on a quick draft.
    if (!current || current->replies.empty() || current->kind.kindCase() == AnswerKind::Case::quick) {
        return {};
    }
    // An unclear question gets follow-ups that settle what was asked, since lengthening or
    // polishing an answer to it would not help.
    if (current->isUnclear) {
        return {SuggestionExpansion::confirmHeard, SuggestionExpansion::rephrase, SuggestionExpansion::narrow};
    }
    return {SuggestionExpansion::continueOn, SuggestionExpansion::example, SuggestionExpansion::shorter,
            SuggestionExpansion::politer};
}

void AnswerAssistant::expandSuggestion(SuggestionExpansion kind, const std::optional<SuggestedReply>& reply)
{
    if (awaitsAnswer()) {
        return;
    }
    // The text is copied out before suggestResponse runs, because that call changes the suggestion
    // state the reply may live in.
    QString line;
    if (reply) {
        line = reply->text;
    } else {
        const std::optional<ResponseSuggestion>& latest = vm_.latestSuggestion();
        if (!latest || latest->replies.empty()) {
            return;
        }
        line = latest->replies.front().text;
    }
    suggestResponse({.replacingInFlight = true,
                     .continuingRound = true,
                     .expanding = ExpansionRequest{kind, std::move(line)}});
}

} // namespace aurelin
