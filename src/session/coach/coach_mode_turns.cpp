/*
 * Gathers the learner's recognised sentences into turns and asks the teacher about each turn.
 * reviewIfISaidSomething fills the turn buffer and re-arms a timer; when that runs out, or
 * sendCoachTurnNow is called, closeTurn finalises both channels, sweeps up what is left and
 * flushes the buffer to a job on the coach lane. The job turns the reply into a card, stores it,
 * and starts readings and speech. The set of coached sentences keeps one sentence from entering
 * two turns, and the pending text is derived from that set and the buffer.
 */
#include "session/coach/coach_mode.h"

#include "base/clock.h"
#include "base/text.h"
#include "base/uuid_text.h"
#include "records/text_similarity.h"
#include "session/core/lane_runner.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/live/live_engine.h"
#include "session/passes/transcript_passes.h"

#include <QPointer>
#include <QStringList>

namespace aurelin {
namespace {

// Applied when sentences are collected; the sweep at the end of a turn takes a single character
// too.
constexpr qsizetype shortestSentence = 2;
constexpr double nearDuplicate = 0.8;
// The comparison is strict: 599 characters still wait for the timer, 600 send the turn at once.
constexpr qsizetype longestTurn = 599;
constexpr double turnEndDelay = 2.0;
// Measured from the last sentence appended to the buffer, not from the start of the turn.
constexpr double longestOpenSentenceWait = 8.0;
constexpr double catchUpPoll = 0.2;
// Twelve polls of 0.2 s bound the wait at about 2.4 s of sleep; three quiet ones in a row end it
// after 0.6 s at the earliest.
constexpr int catchUpPolls = 12;
constexpr int quietPollsToEnd = 3;

// Runs one turn on the coach lane. As long as the view model lives, success and failure both clear
// the asking state set by flushCoachUtterance, which would otherwise outlast the job.
QCoro::Task<LaneRun::Outcome> automaticTurnJob(QPointer<TranslatorViewModel> viewModel, QUuid recordingID,
                                               QString turnText, TranslatorSettings settings, CoachSetup setup,
                                               QString context, QList<GlossaryTerm> glossary,
                                               std::shared_ptr<LaneTicket> ticket, CancelToken token)
{
    const QString failure = QStringLiteral("陪练卡片失败");
    if (!viewModel) {
        co_return LaneRun::Outcome::failed(failure);
    }
    const OpenAIClient::UsageCallback onUsage =
        viewModel->recordingsLibrary().usageRecorder(UsageTally::Kind::coach, recordingID, ticket, std::nullopt);
    const OpenAIClient* client = &viewModel->client();

    std::optional<QString> answer;
    try {
        QCoro::Task<QString> ask = CoachMode::askTeacher(*client, std::move(settings), std::move(setup),
                                                         std::move(context), std::move(glossary), turnText, onUsage,
                                                         std::move(token));
        QString text = co_await std::move(ask);
        answer = std::move(text);
    } catch (const std::exception&) {
    }
    if (!answer) {
        // Seen only in the lane records: the learner just talks on.
        if (viewModel) {
            viewModel->setCoachAsking(std::nullopt);
            viewModel->coach().noteCoachReplayState(recordingID, std::nullopt, false);
        }
        co_return LaneRun::Outcome::failed(failure);
    }
    if (!viewModel) {
        co_return LaneRun::Outcome::done();
    }
    viewModel->setCoachAsking(std::nullopt);
    const std::vector<RecordingEntry>& recordings = viewModel->recordings();
    const bool listed = std::any_of(recordings.begin(), recordings.end(),
                                    [&](const RecordingEntry& entry) { return entry.id == recordingID; });
    if (!listed) {
        co_return LaneRun::Outcome::done(); // deleted while the teacher thought
    }
    // One card object goes into both lists, so they share its id; readings, speech and replay
    // capture later find the card by that id.
    const CoachReview card{QUuid::createUuid(), turnText, *answer, viewModel->clock().now()};
    // The learner may have opened another recording while the teacher thought; the card is then
    // stored below without being shown.
    if (viewModel->selectedRecordingID() == recordingID) {
        viewModel->editCoachCards([&](std::vector<CoachReview>& cards) { cards.push_back(card); });
    }
    viewModel->recordingsLibrary().updateRecording(recordingID, true,
                                                   [&](RecordingEntry& entry) { entry.coachCards.push_back(card); });
    viewModel->coach().noteCoachReplayState(recordingID, std::nullopt, false);
    // This call and speakCoachTurn look the card up among the shown cards, so they must come after
    // the push above. If another recording is selected they find nothing and start nothing.
    viewModel->coach().annotateCoachCard(card.id, recordingID);
    // The setup as it stands now: the learner may have silenced the teacher while it thought.
    if (viewModel->settings().coach.speaksAloud) {
        viewModel->coach().speakCoachTurn(card.id, recordingID);
    }
    co_return LaneRun::Outcome::done();
}

} // namespace

// Takes in new sentences while automatic coaching runs live with an API key. When one of these
// conditions fails the sentences are not marked either, so a later call can still collect them.
void CoachMode::reviewIfISaidSomething(const std::vector<Sentence>& sentences, const QUuid& recordingID)
{
    if (!isCoaching() || vm_.settings().coach.mode != CoachSetup::Mode::automatic || !vm_.isLiveInterpreting()
        || !vm_.passes().hasAPIKey()) {
        return;
    }
    // A dropped sentence also changes the pending text, so looking at one is enough for a refresh.
    // The timer restarts just for text that entered the buffer; otherwise echoes and fragments
    // would keep putting off the end of the turn.
    bool looked = false;
    bool appended = false;
    for (const Sentence& sentence : sentences) {
        if (vm_.coachedSentences().contains(sentence.id)) {
            continue;
        }
        // Marked before the checks: a dropped sentence stays dropped, even for the sweep.
        markLookedAt(sentence.id);
        looked = true;
        if (text::length(sentence.text) < shortestSentence) {
            continue;
        }
        const QString best = sentence.bestText();
        const QString trimmed = text::trimmed(best);
        if (trimmed.isEmpty()) {
            continue;
        }
        // A late echo of the turn just sent would open the next turn with it.
        const std::optional<QString>& lastSent = vm_.lastSentTurn();
        // Tested while the buffer is empty, so a phrase repeated later within a turn is kept. A
        // score of 0.85 drops the sentence, exactly 0.8 lets it through.
        if (vm_.coachTurnBuffer().sentences.empty() && lastSent
            && TextSimilarity::containment(best, *lastSent) > nearDuplicate) {
            continue;
        }
        const Date now = vm_.clock().now();
        vm_.editCoachTurnBuffer([&](CoachTurnBuffer& buffer) { buffer.append(trimmed, now); });
        appended = true;
    }
    if (looked) {
        refreshCoachInProgressText();
    }
    if (appended) {
        scheduleCoachTurnEnd(recordingID);
    }
}

// Restarts the countdown to the end of the turn. The old timer is cancelled first, so the delay
// runs from the latest call.
void CoachMode::scheduleCoachTurnEnd(const QUuid& recordingID)
{
    vm_.editCoachTurnEndTask([](TaskHandle& task) { task.cancel(); });
    qsizetype characters = 0;
    for (const QString& sentence : vm_.coachTurnBuffer().sentences) {
        characters += text::length(sentence);
    }
    if (characters > longestTurn) {
        // An overlong turn goes straight to the flush, without finalising the channels or
        // sweeping, so a sentence still being spoken is left for the next turn.
        flushCoachUtterance(recordingID);
        return;
    }
    vm_.editCoachTurnEndTask([&](TaskHandle& task) {
        task.start([viewModel = QPointer(&vm_), recordingID](CancelToken token) -> QCoro::Task<> {
            Clock& clock = viewModel->clock();
            const bool elapsed = co_await clock.sleep(turnEndDelay, token);
            if (!elapsed || token.isCancelled() || !viewModel) {
                co_return;
            }
            CoachMode& coach = viewModel->coach();
            // Pushed back while a sentence is still being spoken, but not for ever.
            const std::optional<Date> lastAppended = viewModel->coachTurnBuffer().lastAppendedAt;
            const bool speaking = coach.isMidSentence();
            // With the last append at 0 s and a sentence still open, the checks at about 2, 4 and
            // 6 s put the end off, and the one at 8 s lets the turn close. If nothing has been
            // appended, an open sentence alone is enough to go on waiting.
            if (speaking && (!lastAppended || clock.now().secondsSince(*lastAppended) < longestOpenSentenceWait)) {
                // Re-arming cancels this very task through the shared handle and starts another,
                // so this one has to return right after.
                coach.scheduleCoachTurnEnd(recordingID);
                co_return;
            }
            QCoro::Task<> caughtUp = coach.waitForTheTranscriptToCatchUp(token);
            co_await std::move(caughtUp);
            // A sentence collected during the wait cancels this token and starts a new timer;
            // closing here regardless would cut the turn short.
            if (token.isCancelled() || !viewModel) {
                co_return;
            }
            viewModel->coach().closeTurn(recordingID);
        });
    });
}

// Tells whether an open sentence with visible text exists; a blank one does not count as speech.
// The second loop starts behind the leading looked-at run, which spares a long transcript a scan
// from its beginning.
bool CoachMode::isMidSentence()
{
    const qsizetype from = firstUnlookedSentence();
    const SnapshotList<Sentence>& sentences = vm_.liveTranscript()->snapshot().sentences;
    const auto speaking = [&](qsizetype i) {
        const Sentence& sentence = sentences[i];
        return !sentence.isClosed && !text::isBlank(sentence.text);
    };
    // Sentences were closed when the collection looked at them; only the sweep takes open ones,
    // and the snapshot keeps each channel's open sentence apart from its closed run.
    for (const qsizetype i : sentences.insertedPositions()) {
        if (speaking(i)) {
            return true;
        }
    }
    for (qsizetype i = from; i < sentences.size(); ++i) {
        if (speaking(i)) {
            return true;
        }
    }
    return false;
}

// Returns once the transcript log has stopped growing or the polls are used up. A new event starts
// the quiet count over: if the second poll sees one and the next three do not, the wait ends after
// the fifth, about 1.0 s. Cancellation is not reported, so a caller with a token must test it
// afterwards.
QCoro::Task<> CoachMode::waitForTheTranscriptToCatchUp(CancelToken token)
{
    // The view model may be destroyed during a sleep, so the loop reaches the transcript through
    // this pointer instead of vm_.
    const QPointer<TranslatorViewModel> viewModel(&vm_);
    Clock& clock = vm_.clock();
    qsizetype lastCount = vm_.liveTranscript()->log().events.size();
    int quiet = 0;
    for (int poll = 0; poll < catchUpPolls; ++poll) {
        const bool slept = co_await clock.sleep(catchUpPoll, token);
        (void)slept; // a cancelled sleep only hurries the polls
        if (!viewModel) {
            co_return;
        }
        const qsizetype count = viewModel->liveTranscript()->log().events.size();
        if (count != lastCount) {
            lastCount = count;
            // The count is tested before it is raised, so the third unchanged poll in a row
            // returns.
            quiet = 0;
        } else if (quiet == quietPollsToEnd - 1) {
            co_return;
        } else {
            ++quiet;
        }
    }
}

// Moves what the collection has not looked at into the buffer, open sentences included, with
// neither the length limit nor the echo test. Marking them here keeps a later collection from
// adding them again.
void CoachMode::sweepUncollectedIntoTheTurn()
{
    const qsizetype from = firstUnlookedSentence();
    // Copied: appending announces the buffer, and nothing may write the transcript meanwhile.
    const SnapshotList<Sentence> sentences = vm_.liveTranscript()->snapshot().sentences;
    const Date now = vm_.clock().now();
    for (qsizetype i = from; i < sentences.size(); ++i) {
        const Sentence& sentence = sentences[i];
        // The run ends at the first gap, so looked-at sentences can follow it: with sentences 0, 1
        // and 3 marked, the loop starts at 2 and must pass over 3.
        if (vm_.coachedSentences().contains(sentence.id)) {
            continue;
        }
        markLookedAt(sentence.id);
        const QString trimmed = text::trimmed(sentence.bestText());
        if (!trimmed.isEmpty()) {
            vm_.editCoachTurnBuffer([&](CoachTurnBuffer& buffer) { buffer.append(trimmed, now); });
        }
    }
    refreshCoachInProgressText();
}

// Takes the buffered text as one turn and submits it to the teacher. The buffer is emptied before
// anything is sent, so a second flush finds no text and returns; it is emptied as well when the
// API key is missing.
void CoachMode::flushCoachUtterance(const QUuid& recordingID)
{
    vm_.editCoachTurnEndTask([](TaskHandle& task) { task.cancel(); });
    const std::optional<QString> turn = vm_.coachTurnBuffer().text();
    vm_.setCoachTurnBuffer(CoachTurnBuffer{});
    refreshCoachInProgressText();
    if (!turn || !vm_.passes().hasAPIKey()) {
        return;
    }
    // Kept for the echo test in reviewIfISaidSomething, which compares the opening of the next
    // turn with it.
    vm_.setLastSentTurn(*turn);
    vm_.setCoachAsking(*turn);
    noteCoachReplayState(recordingID, *turn, true);
    vm_.rememberCoachPractice();

    TranslatorSettings settings = vm_.settings();
    CoachSetup setup = settings.coach;
    // This turn has no card yet, so it is absent from the context and travels separately as
    // turnText.
    QString context = coachContext();
    QList<GlossaryTerm> glossary = vm_.liveTranscript()->snapshot().glossary;
    // A fresh id for each turn, so saying the same sentence twice still gives two different keys.
    const QString key = QStringLiteral("coach-turn-") + uuidText(QUuid::createUuid());
    (void)vm_.lanes().submit(
        LaneID::coach, key,
        [viewModel = QPointer(&vm_), recordingID, turn = *turn, settings = std::move(settings),
         setup = std::move(setup), context = std::move(context),
         glossary = std::move(glossary)](std::shared_ptr<LaneTicket> ticket, CancelToken token) {
            return automaticTurnJob(viewModel, recordingID, turn, settings, setup, context, glossary, std::move(ticket),
                                    std::move(token));
        });
}

// Ends the turn in a fixed order: closing both channels settles the last words, the sweep moves
// them into the buffer, and the flush sends it. Flushing before the sweep would leave those words
// for the next turn.
void CoachMode::closeTurn(const QUuid& recordingID)
{
    // The closes may collect sentences and re-arm the timer; the flush cancels it again.
    LiveEngine& live = vm_.live();
    live.finalizeRealtimeSegment(recordingID, CaptureChannel::system, BoundaryReason::sessionEnd);
    live.finalizeRealtimeSegment(recordingID, CaptureChannel::microphone, BoundaryReason::sessionEnd);
    sweepUncollectedIntoTheTurn();
    flushCoachUtterance(recordingID);
}

// Sends the turn on request instead of waiting for the timer. The closing flag is set before the
// wait, so a second call during it returns at once.
void CoachMode::sendCoachTurnNow()
{
    const std::optional<QUuid> recordingID = vm_.activeRecordingID();
    if (!recordingID || vm_.isClosingCoachTurn()) {
        return;
    }
    vm_.setIsClosingCoachTurn(true);
    (void)startTask([viewModel = QPointer(&vm_), id = *recordingID](CancelToken) -> QCoro::Task<> {
        QCoro::Task<> caughtUp = viewModel->coach().waitForTheTranscriptToCatchUp();
        co_await std::move(caughtUp);
        if (!viewModel) {
            co_return;
        }
        // If the flag was cleared during the wait, the turn is left as it is.
        if (viewModel->isClosingCoachTurn()) {
            viewModel->coach().closeTurn(id);
        }
        if (viewModel) {
            viewModel->setIsClosingCoachTurn(false);
        }
    });
}

bool CoachMode::canSendCoachTurnNow() const
{
    return isCoaching() && vm_.isLiveInterpreting() && vm_.coachInProgressText().has_value();
}

// Joins the collected text and the sentences not yet looked at. A collected sentence moves from
// the second part to the first, while a dropped one disappears. Blank text becomes nullopt, which
// canSendCoachTurnNow reads as nothing to send.
void CoachMode::refreshCoachInProgressText()
{
    if (!isCoaching() || !vm_.isLiveInterpreting()) {
        vm_.setCoachInProgressText(std::nullopt);
        return;
    }
    QStringList parts;
    if (std::optional<QString> collected = vm_.coachTurnBuffer().text()) {
        parts.push_back(std::move(*collected));
    }
    // The sentences not looked at yet all stand after the leading looked-at run.
    const qsizetype from = firstUnlookedSentence();
    const SnapshotList<Sentence>& sentences = vm_.liveTranscript()->snapshot().sentences;
    const QSet<SentenceID>& looked = vm_.coachedSentences();
    for (qsizetype i = from; i < sentences.size(); ++i) {
        const Sentence& sentence = sentences[i];
        if (!looked.contains(sentence.id)) {
            parts.push_back(sentence.bestText());
        }
    }
    const QString joined = text::trimmed(parts.join(QLatin1Char(' ')));
    vm_.setCoachInProgressText(joined.isEmpty() ? std::nullopt : std::optional<QString>(joined));
}

// Returns the length of the leading stretch of looked-at sentences, cached in lookedAtRun_ so that
// each call continues where the last one stopped.
qsizetype CoachMode::firstUnlookedSentence()
{
    const SnapshotList<Sentence>& sentences = vm_.liveTranscript()->snapshot().sentences;
    // The cache holds while the sentence at the end of the run still has the remembered id. After
    // a run of 5, a sentence inserted at the front puts another id at index 4, and counting
    // restarts from 0. The size comparison comes first because it guards the index.
    if (lookedAtRun_ > sentences.size()
        || (lookedAtRun_ > 0 && !(lookedAtRunEnd_ && sentences[lookedAtRun_ - 1].id == *lookedAtRunEnd_))) {
        lookedAtRun_ = 0;
        lookedAtRunEnd_.reset();
    }
    const QSet<SentenceID>& looked = vm_.coachedSentences();
    while (lookedAtRun_ < sentences.size() && looked.contains(sentences[lookedAtRun_].id)) {
        lookedAtRunEnd_ = sentences[lookedAtRun_].id;
        ++lookedAtRun_;
    }
    return lookedAtRun_;
}

// Leaves lookedAtRun_ alone; firstUnlookedSentence extends the run over the new mark at its next
// call.
void CoachMode::markLookedAt(const SentenceID& id)
{
    vm_.editCoachedSentences([&](QSet<SentenceID>& looked) { looked.insert(id); });
}

} // namespace aurelin
