/*
 * Carries a considered answer from its submission to the shown history. The assist lane runs a
 * coroutine that asks the model, then hands the parsed answer or the failure text back to the
 * assistant on the view model. The inputs fixed at submission travel with the job, and their round
 * number tells at filing time whether the answer is still wanted. As the view model can go while
 * the call is awaited, the job holds a guarded pointer and checks it again afterwards.
 */
#include "session/assist/answer_assistant.h"

#include "base/text.h"
#include "clients/openai_client.h"
#include "records/debug_event.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "session/library/recordings_library.h"

#include <QPointer>

namespace aurelin {

namespace {

using Inputs = AnswerAssistant::ConsideredInputs;

// Guidance, instruction and follow-up instruction, each trimmed, the non-empty ones a line each.
QString mergedInstruction(const Inputs& inputs)
{
    // Guidance "Be brief ", a blank instruction and the follow-up "Shorter" give "Be brief" and
    // "Shorter" on two lines, with no empty line between them.
    QStringList parts;
    for (const QString& part : {inputs.guidance, inputs.instruction, inputs.followUpInstruction.value_or(QString())}) {
        const QString trimmed = text::trimmed(part);
        if (!trimmed.isEmpty()) {
            parts << trimmed;
        }
    }
    return parts.join(u'\n');
}

// Whole milliseconds of an interval, cut toward zero.
QString milliseconds(double seconds)
{
    // The cast drops the fraction: 1.2349 s reads "1234ms".
    return QString::number(static_cast<qint64>(seconds * 1000)) + QStringLiteral("ms");
}

// One considered answer, run by the assist lane. Its inputs live in the coroutine frame; the
// view model is reached through a guarded pointer and the job ends cancelled when it is gone.
QCoro::Task<LaneRun::Outcome> consideredJob(QPointer<TranslatorViewModel> viewModel, Inputs inputs,
                                            std::shared_ptr<LaneTicket> ticket, CancelToken token)
{
    if (!viewModel || token.isCancelled()) {
        co_return LaneRun::Outcome::cancelled();
    }
    // The subscription has to stay a local of the coroutine: it links the token to the assistant's
    // lifetime only while it is kept, and the request below relies on that link across its await.
    const CancelToken::Subscription linked = viewModel->assist().watch(token);
    const QString instruction = mergedInstruction(inputs);
    const OpenAIClient::UsageCallback onUsage = viewModel->recordingsLibrary().usageRecorder(
        UsageTally::Kind::suggestion, inputs.recordingID, ticket, std::nullopt);
    const DebugCallback onDebug = viewModel->debugForwarder();
    const OpenAIClient* client = &viewModel->client();

    // An empty answer after the try block means failure, with the reason in failure. Both handlers
    // turn the exception into text, so a failed call ends as an ordinary outcome of the lane.
    std::optional<ParsedResponseSuggestion> answer;
    QString failure;
    try {
        QCoro::Task<ParsedResponseSuggestion> call = client->suggestResponse(
            inputs.context, instruction, inputs.knowledge, inputs.settings, inputs.replyLanguage, onDebug, onUsage, token);
        ParsedResponseSuggestion parsed = co_await std::move(call);
        answer = std::move(parsed);
    } catch (const std::exception& error) {
        failure = ViewModelHelpers::describe(error);
    } catch (...) {
        failure = ViewModelHelpers::describe(std::current_exception());
    }
    // A replaced or withdrawn request reports nothing, whatever its call ended with.
    if (token.isCancelled() || !viewModel) {
        co_return LaneRun::Outcome::cancelled();
    }
    if (!answer) {
        co_return viewModel->assist().reportConsideredFailure(failure);
    }
    co_return viewModel->assist().fileConsideredAnswer(inputs, *answer);
}

} // namespace

void AnswerAssistant::submitConsideredAnswer(ConsideredInputs inputs, const QString& key)
{
    // The lambda is not mutable, so a run copies the captured inputs into the parameters of
    // consideredJob. The coroutine frame then owns them and does not depend on the lambda
    // outliving the await.
    const TaskRef task = vm_.lanes().submit(
        LaneID::assist, key,
        [viewModel = QPointer<TranslatorViewModel>(&vm_), inputs = std::move(inputs)](std::shared_ptr<LaneTicket> ticket,
                                                                                   CancelToken token) {
            return consideredJob(viewModel, inputs, std::move(ticket), std::move(token));
        });
    vm_.setSuggestionTask(task);
}

LaneRun::Outcome AnswerAssistant::fileConsideredAnswer(const ConsideredInputs& inputs,
                                                       const ParsedResponseSuggestion& answer)
{
    // A job of round 4 that finishes while round 5 is current leaves here before any field is
    // touched, so the error and the suggesting flag of round 5 stay as they are.
    if (vm_.suggestionRound() != inputs.round) {
        return LaneRun::Outcome::cancelled();
    }
    ResponseSuggestion card;
    card.id = QUuid::createUuid();
    card.keyPoints = answer.keyPoints;
    for (const ParsedReply& reply : answer.replies) {
        card.replies.push_back(SuggestedReply{QUuid::createUuid(), reply.text, reply.translation});
    }
    card.createdAt = vm_.clock().now();
    card.basedOnLineCount = inputs.lineCount;
    card.kind = ViewModelHelpers::answerKind(
        inputs.expanding ? std::optional(inputs.expanding->option) : std::nullopt, inputs.labelled);
    card.language = inputs.replyLanguage;
    card.round = inputs.round;
    card.isUnclear = answer.unclear;
    // Looked up again at filing time, because the live translation of the question may have
    // changed while the model was writing.
    if (const std::optional<SuggestionQuestion> question = questionNow(inputs.question, inputs.questionSentence)) {
        card.question = question->source;
        card.questionTranslation = question->translation;
    }
    card.questionIsMine = inputs.questionIsMine;
    // isUnclear above is the model's own view. The judge's finding about the round is added by
    // rememberSuggestion, so the card starts without it.
    card.questionJudgedUnclear = false;

    // Filing comes before the readings are asked, since annotateSuggestion works on the latest
    // answer. A card of a recording that is not selected is stored without becoming the latest,
    // and asking readings then would be about a different card.
    const bool shown = rememberSuggestion(card, inputs.recordingID);
    // The error and the flag are cleared even when the card was not shown: the round's work has
    // ended either way.
    vm_.setSuggestionError(std::nullopt);
    vm_.setIsSuggesting(false);
    if (shown) {
        annotateSuggestion();
    }
    reportAssistLatency(inputs.expanding
                            ? QStringLiteral("扩展上屏（") + title(inputs.expanding->option) + QStringLiteral("）")
                            : QStringLiteral("定稿上屏"),
                        !inputs.isExplicit);
    return LaneRun::Outcome::done();
}

LaneRun::Outcome AnswerAssistant::reportConsideredFailure(const QString& description)
{
    // The flag is cleared on failure too, otherwise the fields would go on saying that an answer
    // is being written. The same description reaches the error field, the debug entry and the
    // lane's outcome.
    vm_.setSuggestionError(description);
    vm_.setIsSuggesting(false);
    vm_.addDebug(DebugEvent::Level::error, DebugEvent::Category::assistant, QStringLiteral("回应建议失败"), description,
                 QStringLiteral("suggest_failed"));
    return LaneRun::Outcome::failed(description);
}

void AnswerAssistant::reportAssistLatency(const QString& title, bool measuresSpeechGap)
{
    const std::optional<Date> triggeredAt = vm_.suggestionTriggeredAt();
    if (!triggeredAt) {
        return;
    }
    // Speech ending at 10.0 s, a request at 10.5 s and a card at 12.75 s give 500ms on the first
    // line and 2250ms on the second. A button request has no speech end to measure from, and an
    // automatic one without a recorded end shows a dash instead of a number.
    QString first;
    if (!measuresSpeechGap) {
        first = QStringLiteral("由按钮触发，没有「对方说完」这一段");
    } else if (const std::optional<Date> endedAt = vm_.suggestionSpeechEndedAt()) {
        first = QStringLiteral("对方说完→发出请求: ") + milliseconds(triggeredAt->secondsSince(*endedAt));
    } else {
        first = QStringLiteral("对方说完→发出请求: —");
    }
    const QString second = QStringLiteral("发出请求→") + title + QStringLiteral(": ")
        + milliseconds(vm_.clock().now().secondsSince(*triggeredAt));
    vm_.addDebug(DebugEvent::Level::info, DebugEvent::Category::assistant, title, first + u'\n' + second,
                 QStringLiteral("assist_latency"));
}

} // namespace aurelin
