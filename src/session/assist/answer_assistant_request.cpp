/*
 * Turns one AnswerRequest into model work. suggestResponse first settles who is asking and whether
 * running work is replaced, then moves the round state on, picks the round's question, and
 * resolves language and guidance. From these it fills the inputs for a quick draft and for a
 * considered answer, both carrying the same round number. The order matters: setters may run
 * observers, so the selected recording is looked up again after the first group of them, and the
 * question is set before the language is derived from it.
 */
#include "session/assist/answer_assistant.h"

#include "base/text.h"
#include "base/uuid_text.h"
#include "records/debug_event.h"
#include "records/translator_error.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "session/passes/transcript_passes.h"
#include "transcript/live_transcript_session.h"

namespace aurelin {

namespace {

// The question a live sentence asks: its readable text and its standing translation.
SuggestionQuestion questionOf(const Sentence& sentence)
{
    // A sentence without a standing translation still makes a question; its translation is then an
    // empty string.
    const std::optional<Translation> standing = Sentence::standing(sentence.translations);
    return SuggestionQuestion{sentence.readableText(), standing ? standing->text : QString()};
}

} // namespace

void AnswerAssistant::suggestResponse(const AnswerRequest& request)
{
    // Explicit means the user asked, as opposed to the automatic trigger. It decides below whether
    // the round is awaited, when the trigger time restarts, and whether the speech gap is
    // measured.
    const bool isExplicit = request.expanding || request.startedByButton || request.manualContinuation
        || request.labelled.has_value();
    const std::vector<ResponseSuggestion>& history = vm_.suggestionHistory();
    // An explicit request that names no line inherits this from the last card. If that card
    // continued the user's own words, a language switch keeps doing so; picking another caption
    // without manualContinuation does not.
    const bool ownThought = request.manualContinuation
        || (isExplicit && !request.answering && !request.answeringRecordedSegment && !history.empty()
            && history.back().questionIsMine);

    if (!vm_.selectedRecording()) {
        return;
    }
    // Checked before anything is cancelled or counted, so a missing key reports an error and
    // leaves the current round as it was.
    if (!vm_.passes().hasAPIKey()) {
        vm_.setSuggestionError(TranslatorError::missingAPIKey().errorDescription());
        return;
    }
    const std::optional<QString> followUpInstruction = request.expanding
        ? std::optional(instruction(request.expanding->option, request.expanding->line))
        : std::nullopt;

    // A replacing request stops the answer, the draft and the judge together, so none of the old
    // tasks goes on beside the new round. Other requests give way to a considered answer already
    // in progress.
    if (request.replacingInFlight) {
        vm_.editSuggestionTask(cancelAndClear);
        vm_.editDraftTask(cancelAndClear);
        vm_.editJudgeTask(cancelAndClear);
    } else if (vm_.isSuggesting()) {
        return;
    }

    const Date now = vm_.clock().now();
    // Only a new round takes a new number: after round 4 it is 5, while a continued request stays
    // at 4. Cards and drafts are matched to their question by this number.
    if (!request.continuingRound) {
        vm_.setSuggestionRound(vm_.suggestionRound() + 1);
        vm_.setSuggestionTriggeredAt(now);
    }
    // Only automatic rounds are awaited. For an explicit request the empty value makes
    // awaitsAnswer return false.
    vm_.setAwaitingRound(isExplicit ? std::nullopt : std::optional(vm_.suggestionRound()));
    // An explicit continuation is timed from this request. An automatic one keeps the time at
    // which its round was opened.
    if (request.continuingRound && isExplicit) {
        vm_.setSuggestionTriggeredAt(now);
    }

    // Only an explicit request marks a line in the context, and only if it names a live sentence
    // or a stored segment.
    std::optional<SentenceID> markLine;
    if (isExplicit && request.answering) {
        markLine = request.answering->id;
    } else if (isExplicit && request.answeringRecordedSegment) {
        markLine = SentenceID{request.answeringRecordedSegment->id};
    }
    // Looked up again: announcing the fields above may have run observers.
    const RecordingEntry* selected = vm_.selectedRecording();
    if (!selected) {
        return;
    }
    const QStringList lines = recentConversationLines(*selected, markLine, ownThought, false, std::nullopt, true);
    const QString context = lines.join(QStringLiteral("\n\n"));
    // Copied now, because the setters below may run observers that change the recordings, after
    // which the selected pointer must not be used.
    const QUuid recordingID = selected->id;

    // The question of the round; the first rule that applies wins.
    if (request.resending && vm_.latestSuggestionQuestion()) {
        // Asked again about the same question.
    } else if (request.answering) {
        vm_.setLatestSuggestionQuestion(questionOf(*request.answering));
        vm_.setLatestQuestionSentence(request.answering->id);
    } else if (request.answeringRecordedSegment) {
        QString source = text::trimmed(request.answeringRecordedSegment->sourceText);
        QString translation = text::trimmed(request.answeringRecordedSegment->translatedText);
        // A segment with only a translation uses that as the source. With source "" and
        // translation "你好", the question becomes source "你好" with an empty translation, so the
        // text is not given twice.
        if (source.isEmpty()) {
            source = std::exchange(translation, QString());
        }
        vm_.setLatestSuggestionQuestion(SuggestionQuestion{source, translation});
        vm_.setLatestQuestionSentence(SentenceID{request.answeringRecordedSegment->id});
    } else if (isExplicit && !history.empty() && history.back().question
               && !history.back().question->isEmpty()) {
        const ResponseSuggestion& last = history.back();
        vm_.setLatestSuggestionQuestion(SuggestionQuestion{*last.question, last.questionTranslation.value_or(QString())});
        // The question comes from a card, not from a sentence in the transcript. Clearing the id
        // makes questionNow return it unchanged and keeps cancelPendingAssist from matching an
        // older line.
        vm_.setLatestQuestionSentence(std::nullopt);
    } else {
        // The newest closed sentence of the other side, else the newest closed one.
        const SnapshotList<Sentence>& sentences = vm_.liveTranscript()->snapshot().sentences;
        const Sentence* lastClosed = nullptr;
        const Sentence* lastOther = nullptr;
        // Walks from newest to oldest and stops at the first closed sentence that is not from the
        // microphone. With an open sentence newest, then a closed microphone one, then a closed
        // system one, lastClosed is the second and lastOther the third, and the third is chosen.
        for (qsizetype i = sentences.size() - 1; i >= 0 && !lastOther; --i) {
            const Sentence& sentence = sentences[i];
            if (!sentence.isClosed) {
                continue;
            }
            if (!lastClosed) {
                lastClosed = &sentence;
            }
            if (sentence.channel != CaptureChannel::microphone) {
                lastOther = &sentence;
            }
        }
        // If no sentence is closed yet, neither pointer is set and the earlier question stays in
        // place.
        if (const Sentence* chosen = lastOther ? lastOther : lastClosed) {
            vm_.setLatestSuggestionQuestion(questionOf(*chosen));
            vm_.setLatestQuestionSentence(chosen->id);
        }
    }

    if (context.isEmpty()) {
        vm_.setSuggestionError(QStringLiteral("还没有可参考的对话内容，先开始同传或转写。"));
        return;
    }
    // A draft-only request does not count as suggesting, so pendingQuestion stays empty for it and
    // awaitsAnswer relies on the drafting round.
    vm_.setIsSuggesting(!request.draftOnly);
    vm_.setSuggestionError(std::nullopt);

    // An unfinished sentence without kana does not tell which language it is in yet.
    std::optional<QString> deciding;
    if (const std::optional<SuggestionQuestion>& question = vm_.latestSuggestionQuestion()) {
        deciding = question->source;
    }
    // An open sentence that so far reads "了解" could be Chinese or Japanese, so its text is
    // withheld and only the expected language is passed. A closed sentence, or an open one with
    // kana, is used as it stands.
    if (request.answering && !request.answering->isClosed && deciding && !ViewModelHelpers::containsKana(*deciding)) {
        deciding.reset();
    }
    const TranslatorSettings& stored = vm_.settings();
    const ReplyLanguage::Resolved replyLanguage = stored.replyLanguage.resolved(
        deciding, ReplyLanguage::expected(stored.recognitionLanguage, stored.targetLanguage));
    vm_.setReplyLanguageInUse(replyLanguage);

    TranslatorSettings settings = settingsWithGlossary();
    const QString ownInstruction =
        ownThought ? QStringLiteral("这轮围绕我刚说的话生成第一人称建议，不要替对方回答我的话。") : QString();
    const QString knowledge = vm_.library().background();
    QString guidance;
    // Continuing the user's own words takes fixed guidance in place of the assist settings.
    // Otherwise those apply in assist mode, and also in record mode when the scene to return to is
    // assist. In other modes the guidance stays empty.
    if (ownThought) {
        guidance = QStringLiteral("围绕我刚才的发言，给我下一句可直接说的话；保持这场对话的语言和礼貌程度，内容必须符合我的资料。");
    } else if (vm_.mode() == AppMode::assist
               || (vm_.mode() == AppMode::record && vm_.sceneToReturnTo() == ConversationScene::assist)) {
        guidance = stored.assist.guidance();
    }

    vm_.addDebug(DebugEvent::Level::info, DebugEvent::Category::assistant,
                 request.expanding ? QStringLiteral("请求扩展回答（") + title(request.expanding->option) + QStringLiteral("）")
                                   : QStringLiteral("请求回应建议"),
                 QStringLiteral("lines: ") + QString::number(lines.size()) + QStringLiteral(", instruction: ")
                     + (ownInstruction.isEmpty() ? QStringLiteral("无") : QStringLiteral("有")));

    // An expansion reworks a line that already exists, so it gets no quick draft. The draft
    // receives a copy of the settings, which must happen before they are moved into the considered
    // inputs.
    if (!request.expanding) {
        dispatchDraftReply(DraftInputs{
            .context = context,
            .instruction = ownInstruction,
            .knowledge = knowledge,
            .guidance = guidance,
            .settings = settings,
            .replyLanguage = replyLanguage,
            .lineCount = lines.size(),
            .recordingID = recordingID,
            .round = vm_.suggestionRound(),
            .question = vm_.latestSuggestionQuestion(),
            .questionSentence = vm_.latestQuestionSentence(),
            .questionIsMine = ownThought,
            .measuresSpeechGap = !isExplicit,
        });
    }
    if (request.draftOnly) {
        return;
    }

    // The run is filed beside the row it answers, so the lane cards show it there.
    QUuid keyID = recordingID;
    if (request.answering) {
        keyID = request.answering->id.raw;
    } else if (request.answeringRecordedSegment) {
        keyID = request.answeringRecordedSegment->id;
    } else if (const std::optional<SentenceID>& automatic = vm_.lastAutoSuggestedSentence()) {
        keyID = automatic->raw;
    }
    submitConsideredAnswer(
        ConsideredInputs{
            .context = context,
            .guidance = guidance,
            .instruction = ownInstruction,
            .followUpInstruction = followUpInstruction,
            .knowledge = knowledge,
            .settings = std::move(settings),
            .replyLanguage = replyLanguage,
            .recordingID = recordingID,
            .round = vm_.suggestionRound(),
            .lineCount = lines.size(),
            .question = vm_.latestSuggestionQuestion(),
            .questionSentence = vm_.latestQuestionSentence(),
            .expanding = request.expanding,
            .labelled = request.labelled,
            .questionIsMine = ownThought,
            .isExplicit = isExplicit,
        },
        uuidText(keyID));
}

} // namespace aurelin
