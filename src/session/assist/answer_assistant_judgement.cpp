/*
 * Puts questions to the judge service in background jobs and acts on the verdict about a suggested
 * answer. A job waits if told to, reads its state through one callback, calls the service and
 * hands the probabilities, token and time taken to another. The verdict on a round can stop the
 * work on its answer, while a failed call or a missing score lets that work go on. The round
 * number ties a verdict to its answer, so a late one cannot stop a newer round.
 */
#include "session/assist/answer_assistant.h"

#include "base/app_error.h"
#include "base/event_loop_hop.h"
#include "clients/zor/zor_client.h"
#include "records/debug_event.h"
#include "session/core/translator_view_model.h"

#include <QPointer>

namespace aurelin {

namespace {

// Everything one question to the judge service needs, fixed when it is made.
struct ZorAsk {
    std::vector<ZorQuestion> questions;
    // Seconds to wait before the state is read; 0 skips the wait.
    double after = 0;
    QString unavailableTitle;
    // May return nothing when the job runs, which ends the job without a call to the service or a
    // debug entry.
    AnswerAssistant::ZorStateReader state;
    AnswerAssistant::ZorAnswerHandler apply;
    ZorClient zor;
    QString key;
};

// A missing answer is not below the limit, so silence from the service never counts against a
// line. The shared-microphone gate does the reverse and reads a missing answer as 0.
bool below(const AnswerJudge::Probabilities& answers, const QString& name)
{
    const auto found = answers.find(name);
    return found != answers.end() && found->second < AnswerJudge::blockBelow;
}

// The job owns its inputs (they live in the coroutine frame) and reaches the view model only
// on the main thread and only while it exists.
QCoro::Task<> zorJob(QPointer<TranslatorViewModel> viewModel, ZorAsk ask, CancelToken token)
{
    // Started jobs begin on a later turn of the event loop, never inside their caller.
    EventLoopHop hop;
    co_await hop;
    if (!viewModel || token.isCancelled()) {
        co_return;
    }
    // Held by name until the coroutine ends, so the subscription covers both the wait and the
    // service call.
    const CancelToken::Subscription linked = viewModel->assist().watch(token);
    if (ask.after > 0) {
        QCoro::Task<bool> wait = viewModel->delay(ask.after, token);
        const bool elapsed = co_await std::move(wait);
        if (!elapsed) {
            co_return;
        }
    }
    if (!viewModel || token.isCancelled()) {
        co_return;
    }
    // Read after the wait, so the question describes the conversation as it stands now and not as
    // it stood when the job was made.
    const std::optional<AnswerAssistant::ZorState> asked = ask.state(*viewModel);
    if (!asked) {
        co_return;
    }

    // The clock starts after the wait: a job that waits 0.45 s and then gets its answer in 0.3 s
    // reports 0.3.
    const Date started = viewModel->clock().now();
    const DebugCallback forward = viewModel->debugForwarder();
    ZorClient::Probabilities received;
    std::optional<QString> failure;
    try {
        QCoro::Task<ZorClient::Probabilities> call =
            ask.zor.probabilities(asked->state, ask.questions, ask.key, forward, token);
        received = co_await std::move(call);
    } catch (const std::exception& error) {
        failure = debugText(error); // for the debug entry only
    }
    // Comes before the failure is reported, so a call that threw because its job was cancelled
    // leaves no warning behind.
    if (token.isCancelled() || !viewModel) {
        co_return;
    }
    if (failure) {
        viewModel->addDebug(DebugEvent::Level::warning, DebugEvent::Category::assistant, ask.unavailableTitle,
                            *failure, QStringLiteral("zor_unavailable"));
        co_return;
    }
    AnswerJudge::Probabilities answers;
    for (auto it = received.cbegin(); it != received.cend(); ++it) {
        answers.emplace(it.key(), it.value());
    }
    const double took = viewModel->clock().now().secondsSince(started);
    // The token goes back with the answers so that the handler can tell whether what was asked
    // about is still current.
    ask.apply(*viewModel, answers, asked->token, took);
}

} // namespace

// Returns the running job without storing it: the caller must file the handle where a later
// question can cancel it.
TaskRef AnswerAssistant::askZor(std::vector<ZorQuestion> questions, double after, QString unavailableTitle,
                                ZorStateReader state, ZorAnswerHandler apply)
{
    ZorAsk ask{
        .questions = std::move(questions),
        .after = after,
        .unavailableTitle = std::move(unavailableTitle),
        .state = std::move(state),
        .apply = std::move(apply),
        .zor = vm_.zor(),
        .key = vm_.settings().zorAPIKey,
    };
    // The lambda's captures are const, so zorJob gets its own copy of the ask, callbacks included,
    // and does not depend on the lambda's lifetime.
    return startTask([viewModel = QPointer<TranslatorViewModel>(&vm_), ask = std::move(ask)](CancelToken token) {
        return zorJob(viewModel, ask, std::move(token));
    });
}

// Asks whether the round's line deserves the answer being prepared. Without a key or any lines no
// question is asked, and nothing here holds the answer back.
void AnswerAssistant::judgeWorthAnswering(int round, const QStringList& lines)
{
    // Cancelled before the early exits, so the judgement of an earlier round cannot stay pending
    // when this one asks nothing.
    vm_.editJudgeTask(cancelAndClear);
    if (!vm_.hasZorKey()) {
        return;
    }
    const QString state = lines.join(QStringLiteral("\n\n"));
    if (state.isEmpty()) {
        return;
    }
    vm_.setJudgeTask(askZor(
        AnswerJudge::onClose(), 0, QStringLiteral("Zor 没有给出判断，按该答处理"),
        [state, round](TranslatorViewModel&) { return std::optional(ZorState{state, QString::number(round)}); },
        [round](TranslatorViewModel& viewModel, const AnswerJudge::Probabilities& answers, const QString&, double took) {
            viewModel.assist().applyJudgement(answers, round, took);
        }));
}

// Applies the verdict on a round: it stops the answer, leaves it alone because it came too late,
// or keeps it.
void AnswerAssistant::applyJudgement(const AnswerJudge::Probabilities& answers, int round, double took)
{
    const int current = vm_.suggestionRound();
    const std::optional<int> newestFiled = vm_.newestFiledRound();
    const QString reading = AnswerJudge::reading(answers, AnswerJudge::onClose());
    const QString theirTurn = QStringLiteral("their_turn");
    const QString wantsAnswer = QStringLiteral("wants_answer");

    // Both answers must be present before either can block. If only their_turn came back, even a
    // value of 0 keeps the answer.
    const bool notWorthAnswering = answers.contains(theirTurn) && answers.contains(wantsAnswer)
        && (below(answers, theirTurn) || below(answers, wantsAnswer));
    if (notWorthAnswering) {
        // The suggestion and draft tasks now belong to a newer round, so an old verdict must not
        // cancel them.
        if (round != current) {
            recordJudgement(AnswerJudge::Outcome::superseded, round, took, reading);
            return;
        }
        // With round 5 judged, a newest filed round of 5 means the answer is already shown, while
        // 4 means it can still be stopped.
        if (newestFiled && round <= *newestFiled) {
            // An answer of the round is on screen already: taking it back would only confuse.
            recordJudgement(AnswerJudge::Outcome::late, round, took, reading);
        } else {
            // The marks of the round in progress are cleared together with its tasks, so that none
            // goes on pointing at an answer that will not come.
            vm_.editSuggestionTask(cancelAndClear);
            vm_.editDraftTask(cancelAndClear);
            vm_.setIsSuggesting(false);
            vm_.setDraftingRound(std::nullopt);
            vm_.setDraftingToken(std::nullopt);
            vm_.setAwaitingRound(std::nullopt);
            recordJudgement(AnswerJudge::Outcome::dropped, round, took, reading);
            return;
        }
    } else {
        recordJudgement(AnswerJudge::Outcome::kept, round, took, reading);
    }
    // Reached for kept and late verdicts, where an answer is shown or still may be; dropped and
    // superseded rounds have returned above.
    if (below(answers, QStringLiteral("question_is_clear"))) {
        noteRoundUnclear(round);
    }
}

void AnswerAssistant::recordJudgement(AnswerJudge::Outcome outcome, int round, double took, const QString& reading)
{
    struct Entry {
        DebugEvent::Level level;
        const char* title;
        const char* code;
    };
    // Starts as the entry for a kept answer, which is why that case below only breaks.
    Entry entry{DebugEvent::Level::info, "Zor 判断这句该答", "zor_kept"};
    switch (outcome) {
    case AnswerJudge::Outcome::dropped:
        entry = {DebugEvent::Level::info, "Zor 判断这句不用答，已拦下", "zor_dropped"};
        break;
    case AnswerJudge::Outcome::late:
        entry = {DebugEvent::Level::info, "Zor 判断这句不用答，但答案已经上屏，不收回", "zor_late"};
        break;
    case AnswerJudge::Outcome::superseded:
        entry = {DebugEvent::Level::info, "Zor 的判断回来时，对话已经翻篇了", "zor_superseded"};
        break;
    case AnswerJudge::Outcome::kept:
        break;
    case AnswerJudge::Outcome::unavailable:
        entry = {DebugEvent::Level::warning, "Zor 没有给出判断，按该答处理", "zor_unavailable"};
        break;
    }
    // Seconds become whole milliseconds by truncation: 0.3456 is written as 345ms.
    const QString details = QStringLiteral("round: ") + QString::number(round) + u'\n' + reading + u'\n'
        + QStringLiteral("判断耗时: ") + QString::number(qint64(took * 1000)) + QStringLiteral("ms");
    vm_.addDebug(entry.level, DebugEvent::Category::assistant, QString::fromUtf8(entry.title), details,
                 QString::fromUtf8(entry.code));
}

void AnswerAssistant::noteRoundUnclear(int round)
{
    // The set keeps a repeated verdict from filing a second debug entry for the same round.
    if (vm_.unclearRounds().contains(round)) {
        return;
    }
    vm_.editUnclearRounds([&](QSet<int>& rounds) { rounds.insert(round); });
    vm_.addDebug(DebugEvent::Level::info, DebugEvent::Category::assistant,
                 QStringLiteral("Zor 判断这句听不出在问什么，这一轮的答案都标成没听清"),
                 QStringLiteral("round: ") + QString::number(round), QStringLiteral("zor_unclear"));
}

} // namespace aurelin
