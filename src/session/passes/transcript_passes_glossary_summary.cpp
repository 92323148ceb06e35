/*
 * Runs two kinds of background request for a live session: a glossary scan that learns terms, and
 * a running summary that builds on the previous one. Each dispatch method checks its setting, asks
 * the session for a claim and, if it gets one, submits a coroutine that awaits the client and
 * files the result. Learned terms go into the live transcript and count only while the same
 * recording is still being interpreted. Summaries go into the recording's entry and carry a round
 * number, so a late older round cannot replace a newer one.
 */
#include "session/passes/transcript_passes.h"

#include "base/clock.h"
#include "base/uuid_text.h"
#include "clients/openai_client.h"
#include "records/debug_event.h"
#include "session/core/lane_runner.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"

#include <QPointer>

#include <algorithm>

namespace aurelin {
namespace {

using Level = DebugEvent::Level;
using Category = DebugEvent::Category;

constexpr qint64 glossaryStride = 8;
constexpr qint64 glossaryWindow = 16;
constexpr qint64 summaryStride = 20;

// One glossary scan, run by its lane; its parameters live in the coroutine frame.
QCoro::Task<LaneRun::Outcome> glossaryJob(QPointer<TranslatorViewModel> viewModel, QUuid recordingID, QStringList texts,
                                          std::vector<GlossaryTerm> known, TranslatorSettings settings,
                                          std::shared_ptr<LaneTicket> ticket, CancelToken token)
{
    if (!viewModel || token.isCancelled()) {
        co_return LaneRun::Outcome::cancelled();
    }
    const OpenAIClient::UsageCallback onUsage =
        viewModel->recordingsLibrary().usageRecorder(UsageTally::Kind::glossary, recordingID, ticket, std::nullopt);
    const OpenAIClient* client = &viewModel->client();

    // Stays empty if the call threw, which is reported as failed. A list without terms is a normal
    // result and ends as done.
    std::optional<std::vector<GlossaryTerm>> learned;
    try {
        const DebugCallback noDebug;
        // The moved values are the coroutine's own parameters, and nothing reads them after this
        // call.
        QCoro::Task<std::vector<GlossaryTerm>> call =
            client->learnGlossary(std::move(texts), std::move(known), std::move(settings), noDebug, onUsage, token);
        std::vector<GlossaryTerm> terms = co_await std::move(call);
        learned = std::move(terms);
    } catch (const std::exception&) {
    }
    if (token.isCancelled()) {
        co_return LaneRun::Outcome::cancelled();
    }
    if (!learned) {
        co_return LaneRun::Outcome::failed(QStringLiteral("术语抽取失败"));
    }
    // Terms for a session that has ended, or for another recording, are dropped.
    if (learned->empty() || !viewModel || !viewModel->isLiveInterpreting()
        || viewModel->activeRecordingID() != recordingID) {
        co_return LaneRun::Outcome::done();
    }
    // Attached before the projection, which journals the session's log and builds the entry's rows
    // from its snapshot.
    viewModel->liveTranscript()->attachGlossary(*learned, viewModel->clock().now());
    TranscriptPasses& passes = viewModel->passes();
    passes.projectTranscript(recordingID, passes.liveProjectionStatus());
    QStringList lines;
    for (const GlossaryTerm& term : *learned) {
        lines.push_back(term.promptLine());
    }
    viewModel->addDebug(Level::info, Category::transcription, QStringLiteral("记下本场术语"),
                        lines.join(QLatin1Char('\n')), QStringLiteral("glossary_learned"));
    co_return LaneRun::Outcome::done();
}

// The recording whose summary the window shows: the active one while there is one, else the selected one.
std::optional<QUuid> shownRecording(const TranslatorViewModel& viewModel)
{
    return viewModel.activeRecordingID() ? viewModel.activeRecordingID() : viewModel.selectedRecordingID();
}

// One summary round, run by its lane. A result counts only when its round is still the newest
// dispatched for its recording; it is then stored into that recording, and shown only while the
// window shows that recording (a late round of a finished session never lands on another one).
QCoro::Task<LaneRun::Outcome> summaryJob(QPointer<TranslatorViewModel> viewModel, QUuid recordingID,
                                         std::optional<SessionSummary> previous, QStringList lines,
                                         TranslatorSettings settings, int round, qint64 closedCount,
                                         std::shared_ptr<LaneTicket> ticket, CancelToken token)
{
    if (!viewModel || token.isCancelled()) {
        co_return LaneRun::Outcome::cancelled();
    }
    const OpenAIClient::UsageCallback onUsage =
        viewModel->recordingsLibrary().usageRecorder(UsageTally::Kind::summary, recordingID, ticket, std::nullopt);
    const OpenAIClient* client = &viewModel->client();

    // Stays empty if the call threw. The job does not stop there, because the round check and the
    // busy flag below have to be handled for a failed call as well.
    std::optional<QString> text;
    try {
        const DebugCallback noDebug;
        QCoro::Task<QString> call =
            client->summarize(std::move(previous), std::move(lines), std::move(settings), noDebug, onUsage, token);
        QString answer = co_await std::move(call);
        text = std::move(answer);
    } catch (const std::exception&) {
    }
    // The pointer is tested here, straight after the await, because the very next step reads the
    // newest rounds through it.
    if (!viewModel || token.isCancelled()) {
        co_return LaneRun::Outcome::cancelled();
    }
    // If round 3 returns after round 4 was dispatched for the same recording, the entry reads 4
    // and round 3 ends as cancelled. It leaves the busy flag alone, since round 4 is the one that
    // clears it.
    const auto newest = viewModel->newestSummaryRounds().find(recordingID);
    if (newest == viewModel->newestSummaryRounds().end() || newest->second != round) {
        co_return LaneRun::Outcome::cancelled();
    }
    const bool shown = shownRecording(*viewModel) == recordingID;
    if (shown) {
        // Cleared before the answer is parsed, so a failed call or an unusable answer also ends
        // the busy state.
        viewModel->setIsSummarizing(false);
    }
    const Date now = viewModel->clock().now();
    // The count dates from the dispatch, so sentences that closed during the request are not
    // counted as part of this summary.
    const std::optional<SessionSummary> summary =
        text ? SessionSummary::parse(*text, now, closedCount) : std::nullopt;
    if (!summary) {
        co_return LaneRun::Outcome::failed(QStringLiteral("总结未返回可用内容"));
    }
    if (shown) {
        viewModel->setLatestSummary(summary);
    }
    // Stored whether or not the recording is shown, so a summary that arrives after the window
    // moved on is kept with its own recording.
    viewModel->recordingsLibrary().updateRecording(recordingID, true,
                                                   [&](RecordingEntry& entry) { entry.summary = summary; });
    co_return LaneRun::Outcome::done();
}

} // namespace

void TranscriptPasses::dispatchGlossaryScan(const QUuid& recordingID)
{
    if (!vm_.settings().learnGlossary) {
        return;
    }
    LiveTranscriptSession& live = *vm_.liveTranscript();
    // The setting is tested before this, so no scan is claimed while learning is switched off.
    std::optional<QStringList> texts = live.claimGlossaryScan(glossaryStride, glossaryWindow);
    if (!texts) {
        return;
    }
    // The stored settings, not those with the learned glossary: the learned terms go as known ones.
    TranslatorSettings settings = vm_.settings();
    const QList<GlossaryTerm>& glossary = live.snapshot().glossary;
    // Copied out of the snapshot so that the job owns its list while the live glossary goes on
    // changing.
    std::vector<GlossaryTerm> known(glossary.begin(), glossary.end());
    const QString key = QStringLiteral("glossary-") + QString::number(texts->size()) + u'-' + uuidText(recordingID);
    (void)vm_.lanes().submit(LaneID::glossary, key,
                             [viewModel = QPointer(&vm_), recordingID, texts = std::move(*texts), known = std::move(known),
                              settings = std::move(settings)](std::shared_ptr<LaneTicket> ticket, CancelToken token) {
                                 // The captures are const here, so texts, known and settings are
                                 // copied into the job's parameters, which the job can then move
                                 // from freely.
                                 return glossaryJob(viewModel, recordingID, texts, known, settings, std::move(ticket),
                                                    std::move(token));
                             });
}

void TranscriptPasses::dispatchSummary(const QUuid& recordingID)
{
    if (!vm_.settings().runningSummary) {
        return;
    }
    LiveTranscriptSession& live = *vm_.liveTranscript();
    std::optional<QStringList> lines = live.claimSummaryScan(summaryStride);
    if (!lines) {
        return;
    }
    TranslatorSettings settings = vm_.settings();
    // This is the latest summary at dispatch time. A round that is still running is not in it yet.
    std::optional<SessionSummary> previous = vm_.latestSummary();
    const auto& sentences = live.snapshot().sentences;
    // Counts closed sentences only: 23 sentences with the last one still open give 22, and the
    // lane key becomes "summary-22".
    const auto closedCount =
        qint64(std::count_if(sentences.begin(), sentences.end(), [](const Sentence& s) { return s.isClosed; }));
    // One counter serves all recordings, while the newest round is kept for each recording. If
    // recording A is given round 5 and B round 6, the result of round 5 still counts for A.
    const int round = vm_.summaryRound() + 1;
    vm_.setSummaryRound(round);
    // Recorded before the job is submitted, because the job compares its own round with this entry
    // when the answer arrives.
    vm_.editNewestSummaryRounds([&](ByRecording<int>& rounds) { rounds[recordingID] = round; });
    vm_.setIsSummarizing(true);
    (void)vm_.lanes().submit(LaneID::summary, QStringLiteral("summary-") + QString::number(closedCount),
                             [viewModel = QPointer(&vm_), recordingID, previous = std::move(previous),
                              lines = std::move(*lines), settings = std::move(settings), round,
                              closedCount](std::shared_ptr<LaneTicket> ticket, CancelToken token) {
                                 return summaryJob(viewModel, recordingID, previous, lines, settings, round,
                                                   closedCount, std::move(ticket), std::move(token));
                             });
}

} // namespace aurelin
