#include "session/assist/answer_assistant.h"

#include "base/text.h"
#include "records/answer_worthiness.h"
#include "records/debug_event.h"
#include "session/core/translator_view_model.h"
#include "session/passes/transcript_passes.h"
#include "transcript/live_transcript_session.h"

#include <QPointer>

namespace aurelin {

namespace {

using Level = DebugEvent::Level;
using Category = DebugEvent::Category;

// From the channel's latest delta to the early draft.
constexpr double draftTimer = 0.85;
// Neither timer nor judge question when the live engine closes the utterance this soon or sooner.
constexpr double shortestBoundary = 0.85;
// From the channel's latest delta to the judge's question.
constexpr double judgeDelay = 0.45;
// The judge's timing line compares its answer with the timer from here.
constexpr double judgeAheadOfTimer = 0.4;
// An open utterance shorter than this (trimmed) is never drafted early.
constexpr qsizetype shortestUtterance = 10;
// On a shared microphone both answers must reach this to draft early.
constexpr double sharedMicrophoneAtLeast = 0.5;

// The sentence still being spoken on a channel, and the token that names it across the deltas
// that extend it (its start time does not change while its text grows).
struct OpenUtterance {
    Sentence sentence;
    QString token;
};

// Cancels the channel's job, if it has one, and forgets it; whether there was one.
bool cancelJob(PerChannel<TaskRef>& tasks, CaptureChannel channel)
{
    const auto found = tasks.find(channel);
    if (found == tasks.end()) {
        return false;
    }
    found->second.cancel();
    tasks.erase(found);
    return true;
}

// The newest sentence of channel that is not closed. A copy: what follows may drop the snapshot.
std::optional<OpenUtterance> openUtterance(const TranslatorViewModel& vm, CaptureChannel channel)
{
    const SnapshotList<Sentence>& sentences = vm.liveTranscript()->snapshot().sentences;
    for (qsizetype i = sentences.size() - 1; i >= 0; --i) {
        const Sentence& sentence = sentences[i];
        if (sentence.channel != channel || sentence.isClosed) {
            continue;
        }
        return OpenUtterance{sentence, toRaw(channel) + u'-' + text::formatDouble(sentence.startedAt.unixSeconds())};
    }
    return std::nullopt;
}

bool atLeast(const AnswerJudge::Probabilities& answers, const QString& name, double limit)
{
    const auto found = answers.find(name);
    return found != answers.end() && found->second >= limit;
}

} // namespace

void AnswerAssistant::scheduleSpeculativeReply(CaptureChannel channel, double boundaryDelay)
{
    cancelSpeculationTimer(channel);
    vm_.editTurnTasks([&](PerChannel<TaskRef>& tasks) { cancelJob(tasks, channel); });
    if (!answersAutomatically() || !vm_.isLiveInterpreting() || !vm_.passes().hasAPIKey()
        || !(boundaryDelay > shortestBoundary)) {
        return;
    }
    // Both people may speak into a microphone no call is heard through: a timer cannot tell
    // whose line it is, so only the judge drafts early there.
    const bool sharedMicrophone = !vm_.isRemoteConversation() && channel == CaptureChannel::microphone;
    if (!sharedMicrophone) {
        TaskRef timer =
            startTask([viewModel = QPointer<TranslatorViewModel>(&vm_), channel](CancelToken token) -> QCoro::Task<> {
                QCoro::Task<bool> wait = viewModel->delay(draftTimer, token);
                const bool elapsed = co_await std::move(wait);
                if (!elapsed || !viewModel || token.isCancelled()) {
                    co_return;
                }
                // Any newer timer of the channel would have cancelled this one: the entry is ours.
                viewModel->editSpeculateTasks([&](PerChannel<TaskRef>& tasks) { tasks.erase(channel); });
                viewModel->assist().speculateReply(channel, false, QString());
            });
        vm_.editSpeculateTasks([&](PerChannel<TaskRef>& tasks) { tasks.insert_or_assign(channel, timer); });
    }
    scheduleTurnJudgement(channel, boundaryDelay);
}

void AnswerAssistant::scheduleTurnJudgement(CaptureChannel channel, double boundaryDelay)
{
    if (!vm_.hasZorKey() || !(boundaryDelay > shortestBoundary)) {
        return;
    }
    const bool sharedMicrophone = !vm_.isRemoteConversation() && channel == CaptureChannel::microphone;
    TaskRef question = askZor(
        AnswerJudge::onPause(), judgeDelay,
        sharedMicrophone ? QStringLiteral("Zor 没有判断现场这一轮说完没有，暂不起草")
                         : QStringLiteral("Zor 没有判断这一轮说完没有，按原来的定时器走"),
        [channel](TranslatorViewModel& viewModel) { return viewModel.assist().pauseQuestionState(channel); },
        [channel](TranslatorViewModel& viewModel, const AnswerJudge::Probabilities& answers, const QString& token,
                  double took) { viewModel.assist().applyTurnJudgement(answers, channel, token, took); });
    vm_.editTurnTasks([&](PerChannel<TaskRef>& tasks) {
        cancelJob(tasks, channel);
        tasks.emplace(channel, question);
    });
}

std::optional<AnswerAssistant::ZorState> AnswerAssistant::pauseQuestionState(CaptureChannel channel) const
{
    if (!vm_.isLiveInterpreting()) {
        return std::nullopt;
    }
    const RecordingEntry* selected = vm_.selectedRecording();
    if (!selected) {
        return std::nullopt;
    }
    const std::optional<OpenUtterance> open = openUtterance(vm_, channel);
    if (!open || vm_.speculatedUtterance() == open->token || !isTheOtherSide(open->sentence)) {
        return std::nullopt;
    }
    const QString heard = text::trimmed(open->sentence.text);
    if (!AnswerWorthiness::hasPlausibleScript(heard) || text::length(heard) < shortestUtterance) {
        return std::nullopt;
    }
    QStringList lines = recentConversationLines(*selected, std::nullopt, false, true, open->sentence.id, false);
    lines << QStringLiteral("（现场有人正在说，还没说完）：") + open->sentence.text
            + QStringLiteral("\n\u3000← 要判断的就是这一句");
    const bool sharedMicrophone = !vm_.isRemoteConversation() && channel == CaptureChannel::microphone;
    const QString state = sharedMicrophone ? sharedMicrophoneJudgeContext(lines) : lines.join(QStringLiteral("\n\n"));
    return ZorState{state, open->token};
}

void AnswerAssistant::applyTurnJudgement(const AnswerJudge::Probabilities& answers, CaptureChannel channel,
                                         const QString& utterance, double took)
{
    if (!vm_.isLiveInterpreting()) {
        return;
    }
    // The line closed, or a newer one began, while the judge was thinking.
    const std::optional<OpenUtterance> open = openUtterance(vm_, channel);
    if (!open || open->token != utterance) {
        return;
    }
    const QString timing = QStringLiteral("判断耗时: ") + QString::number(qint64(took * 1000))
        + QStringLiteral("ms · 相对定时器 ") + text::formatSigned(judgeAheadOfTimer - took, 2) + u's';
    const QString details = AnswerJudge::reading(answers, AnswerJudge::onPause()) + u'\n' + timing;
    const auto log = [&](const QString& title, const QString& code) {
        vm_.addDebug(Level::info, Category::assistant, title, details, code);
    };

    const bool sharedMicrophone = !vm_.isRemoteConversation() && channel == CaptureChannel::microphone;
    if (sharedMicrophone) {
        if (atLeast(answers, QStringLiteral("their_turn"), sharedMicrophoneAtLeast)
            && atLeast(answers, QStringLiteral("finished_speaking"), sharedMicrophoneAtLeast)) {
            speculateReply(channel, true, timing);
        } else {
            log(QStringLiteral("Zor 未确认现场是对方说完，暂不起草"), QStringLiteral("zor_shared_mic_no_draft"));
        }
        return;
    }
    switch (AnswerJudge::pauseAction(answers)) {
    case AnswerJudge::PauseAction::notTheirTurn:
        // A draft already started stays: the user may still want it.
        if (cancelSpeculationTimer(channel)) {
            log(QStringLiteral("Zor 判断这句不是对方说的，撤掉了起草"), QStringLiteral("zor_turn_not_theirs"));
        } else {
            log(QStringLiteral("Zor 判断这句不是对方说的，但草稿已经发出"), QStringLiteral("zor_turn_not_theirs_too_late"));
        }
        break;
    case AnswerJudge::PauseAction::draftNow:
        if (speculateReply(channel, true, timing)) {
            cancelSpeculationTimer(channel);
        } else {
            log(QStringLiteral("Zor 判断已说完，但这句已经不用再起草了"), QStringLiteral("zor_turn_done_moot"));
        }
        break;
    case AnswerJudge::PauseAction::keepTimer:
        log(QStringLiteral("Zor 没给出能动定时器的结论，按原来的定时器走"), QStringLiteral("zor_turn_no_action"));
        break;
    }
}

bool AnswerAssistant::speculateReply(CaptureChannel channel, bool becauseOfJudgement, const QString& elapsed)
{
    const std::optional<OpenUtterance> open = openUtterance(vm_, channel);
    if (!open || vm_.speculatedUtterance() == open->token || !isTheOtherSide(open->sentence)) {
        return false;
    }
    const QString heard = text::trimmed(open->sentence.text);
    if (!AnswerWorthiness::hasPlausibleScript(heard) || text::length(heard) < shortestUtterance) {
        return false;
    }
    vm_.setSpeculatedUtterance(open->token);
    vm_.setSpeculatedSentenceID(open->sentence.id);
    vm_.setSuggestionSpeechEndedAt(open->sentence.endedAt);
    suggestResponse({.replacingInFlight = true, .draftOnly = true, .answering = open->sentence});
    vm_.setSpeculatedRound(vm_.suggestionRound());
    if (becauseOfJudgement) {
        vm_.addDebug(Level::info, Category::assistant, QStringLiteral("抢跑一句草稿（Zor 判断已说完）"),
                     elapsed + u'\n' + open->sentence.text, QStringLiteral("assist_speculated"));
    } else {
        vm_.addDebug(Level::info, Category::assistant, QStringLiteral("抢跑一句草稿（定时器）"),
                     QStringLiteral("在句子闭合前 ") + text::formatFixed(draftTimer, 1) + QStringLiteral("s 处起草：")
                         + open->sentence.text,
                     QStringLiteral("assist_speculated"));
    }
    return true;
}

bool AnswerAssistant::cancelSpeculationTimer(CaptureChannel channel)
{
    bool pending = false;
    vm_.editSpeculateTasks([&](PerChannel<TaskRef>& tasks) { pending = cancelJob(tasks, channel); });
    return pending;
}

} // namespace aurelin
