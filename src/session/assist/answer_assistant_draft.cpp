/*
 * Writes the quick one-sentence draft of a round on a lane of its own. A dispatch records its
 * round and a fresh token in the view model, the job sends the prompt and files the trimmed reply,
 * and the end of the job clears those marks. The two serve different checks: the round decides
 * whether the text may still be filed, the token whether the in-flight marks still belong to this
 * dispatch.
 */
#include "session/assist/answer_assistant.h"

#include "base/text.h"
#include "clients/openai_client.h"
#include "clients/openai_wire_records.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"

#include <QPointer>

namespace aurelin {

namespace {

using Inputs = AnswerAssistant::DraftInputs;

// The one failure text of a draft run, whatever went wrong.
QString noDraft()
{
    return QStringLiteral("草稿未返回");
}

// One quick draft, run by the draft lane. Its inputs live in the coroutine frame. Failures are
// not logged: the considered answer follows anyway.
QCoro::Task<LaneRun::Outcome> draftJob(QPointer<TranslatorViewModel> viewModel, Inputs inputs,
                                       std::shared_ptr<LaneTicket> ticket, CancelToken token)
{
    if (!viewModel || token.isCancelled()) {
        co_return LaneRun::Outcome::cancelled();
    }
    const CancelToken::Subscription linked = viewModel->assist().watch(token);
    const OpenAIClient::UsageCallback onUsage = viewModel->recordingsLibrary().usageRecorder(
        UsageTally::Kind::suggestionDraft, inputs.recordingID, ticket, std::nullopt);
    const OpenAIClient* client = &viewModel->client();
    const QString prompt = AnswerAssistant::draftPrompt(inputs);

    std::optional<QString> draft;
    try {
        const QString model = inputs.settings.models.resolved(ModelJob::fastText, inputs.settings.activeMode);
        OpenAIClient::Request request = client->responsesRequest(model, prompt, 0.3, inputs.settings.apiKey);
        const DebugCallback noDebug;
        QCoro::Task<ResponsesResponse> call =
            client->send<ResponsesResponse>(std::move(request), QStringLiteral("responses"), noDebug, token);
        const ResponsesResponse response = co_await std::move(call);
        // Usage is reported before the text is looked at, so a reply that turns out empty, or was
        // withdrawn during the call, is still reported.
        OpenAIClient::reportUsage(response, onUsage);
        // Trimming makes a reply of nothing but white space empty, which then fails below just
        // like a call that threw and left draft unset.
        draft = text::trimmed(response.outputText());
    } catch (...) {
    }
    // A withdrawn draft files nothing and is not a failure of the model.
    if (token.isCancelled() || !viewModel) {
        co_return LaneRun::Outcome::cancelled();
    }
    if (!draft || draft->isEmpty()) {
        co_return LaneRun::Outcome::failed(noDraft());
    }
    co_return viewModel->assist().fileDraftReply(inputs, *draft, token);
}

} // namespace

QString AnswerAssistant::draftPrompt(const DraftInputs& inputs)
{
    // Any value other than chinese takes the Japanese wording, both for what the counterpart
    // speaks and for the reply.
    const bool chinese = inputs.replyLanguage == ReplyLanguage::Resolved::chinese;
    const QString language = chinese ? QStringLiteral("中文") : QStringLiteral("日语");
    QString prompt = QStringLiteral(R"(下面是一段对话的最近内容。「对方」在跟我说话，通常说)") + language
        + QStringLiteral(R"(；我需要用)") + language + QStringLiteral(R"(回应。

用一句)") + language + QStringLiteral(R"(回应对方最后提出的问题或要点。要求：
- 只输出这一句)") + language + QStringLiteral(R"(，不要解释，不要引号)");
    // A card that needs a gloss must hold the reply alone, so the prompt also forbids the reader's
    // language: a Japanese reply with a target other than Japanese gets "，不要简体中文". The meaning is
    // asked separately once the card is shown.
    if (needsGloss(inputs.replyLanguage, inputs.settings.targetLanguage)) {
        prompt += QStringLiteral(R"(，不要)")
            + (inputs.settings.targetLanguage == TargetLanguage::japanese ? QStringLiteral(R"(日语)")
                                                                          : QStringLiteral(R"(简体中文)"));
    }
    prompt += QStringLiteral(R"(
- 短，能立刻说出口，)")
        + (chinese ? QStringLiteral(R"(口语、自然，礼貌但不书面)") : QStringLiteral(R"(です・ます体，礼貌但不生硬)"));
    prompt += QStringLiteral(R"(
- 资料里没有的事实一律不要编，宁可说得笼统
)");
    prompt += OpenAIClient::glossaryRules(inputs.settings.glossary);
    prompt += OpenAIClient::groundingRules(inputs.knowledge);
    // The heading "我的要求：" appears only when at least one of the two texts is present; guidance
    // comes ahead of the instruction.
    QStringList requirements;
    for (const QString& part : {inputs.guidance, inputs.instruction}) {
        if (!part.isEmpty()) {
            requirements << part;
        }
    }
    if (!requirements.isEmpty()) {
        prompt += QStringLiteral(R"(我的要求：)") + requirements.join(u'\n') + u'\n';
    }
    prompt += QStringLiteral(R"(
最近对话：
)") + inputs.context;
    return prompt;
}

void AnswerAssistant::dispatchDraftReply(DraftInputs inputs)
{
    const int round = vm_.suggestionRound();
    const QUuid token = QUuid::createUuid();
    // Overwrites whatever round the caller filled in, so the lane key, the drafting mark and the
    // check at filing agree. Round 7 runs under "draft-7".
    inputs.round = round;
    // Both marks are set before the job is submitted, because draftSettled recognises its dispatch
    // by comparing this token.
    vm_.setDraftingRound(round);
    vm_.setDraftingToken(token);
    const TaskRef task = vm_.lanes().submit(
        LaneID::assistDraft, QStringLiteral("draft-") + QString::number(round),
        [viewModel = QPointer<TranslatorViewModel>(&vm_), inputs = std::move(inputs)](std::shared_ptr<LaneTicket> ticket,
                                                                                   CancelToken jobToken) {
            return draftJob(viewModel, inputs, std::move(ticket), std::move(jobToken));
        });
    vm_.setDraftTask(task);
    // The lifetime check keeps a job that ends while the assistant is being destroyed away from it.
    task.onFinished([viewModel = QPointer<TranslatorViewModel>(&vm_), lifetime = lifetime_, token] {
        if (viewModel && !lifetime.isCancelled()) {
            viewModel->assist().draftSettled(token);
        }
    });
}

LaneRun::Outcome AnswerAssistant::fileDraftReply(const DraftInputs& inputs, const QString& draft,
                                                 const CancelToken& token)
{
    // A follow-up already on screen must not be replaced by a late draft. For a draft of round 3,
    // a latest card that expands round 3 blocks it, while an expansion left from round 2 does not.
    const std::optional<ResponseSuggestion>& latest = vm_.latestSuggestion();
    const bool followUpShown = latest && latest->kind.kindCase() == AnswerKind::Case::expansion
        && latest->round >= inputs.round;
    if (token.isCancelled() || vm_.suggestionRound() != inputs.round || followUpShown) {
        return LaneRun::Outcome::cancelled();
    }
    ResponseSuggestion card;
    card.id = QUuid::createUuid();
    // The translation stays empty here; applyGloss writes it into this first reply later, if one
    // is asked and arrives.
    card.replies.push_back(SuggestedReply{QUuid::createUuid(), draft, QString()});
    card.createdAt = vm_.clock().now();
    card.basedOnLineCount = inputs.lineCount;
    card.kind = AnswerKind::quick();
    card.language = inputs.replyLanguage;
    card.round = inputs.round;
    if (const std::optional<SuggestionQuestion> question = questionNow(inputs.question, inputs.questionSentence)) {
        card.question = question->source;
        card.questionTranslation = question->translation;
    }
    card.questionIsMine = inputs.questionIsMine;

    const bool shown = rememberSuggestion(card, inputs.recordingID);
    // Unlike the considered answer, a draft leaves the suggesting flag alone, since the fuller
    // answer of the round may still be on its way.
    vm_.setSuggestionError(std::nullopt);
    if (shown) {
        annotateSuggestion();
        // Takes the card back from the view model rather than using the local one, as filing may
        // have marked the stored copy.
        if (const std::optional<ResponseSuggestion>& filed = vm_.latestSuggestion()) {
            glossQuickAnswer(*filed);
        }
    }
    reportAssistLatency(QStringLiteral("草稿上屏"), inputs.measuresSpeechGap);
    return LaneRun::Outcome::done();
}

void AnswerAssistant::draftSettled(const QUuid& token)
{
    // If draft A is followed by draft B before A ends, the stored token is B's. A's end then
    // returns here and B stays counted as in flight until its own job finishes.
    if (vm_.draftingToken() != token) {
        return;
    }
    vm_.setDraftingToken(std::nullopt);
    vm_.setDraftingRound(std::nullopt);
}

} // namespace aurelin
