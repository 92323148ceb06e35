/*
 * Sends windows of live sentences out for correction in context and files the answers that pass
 * its checks. dispatchContextRepair claims a window and submits a lane job holding its own copy of
 * the inputs. The job awaits the client and gives the result to applyContextCorrections, which
 * finds each sentence by its position in the claimed window. If anything was revised, the job
 * projects the transcript, has the assists reconsidered and dispatches pending work again. The
 * session can move on during the await, so cancellation, the recording and the sentence text are
 * checked afterwards.
 */
#include "session/passes/transcript_passes.h"

#include "base/clock.h"
#include "base/text.h"
#include "base/uuid_text.h"
#include "clients/openai_client.h"
#include "records/debug_event.h"
#include "session/assist/answer_assistant.h"
#include "session/core/copied_neighbors.h"
#include "session/core/lane_runner.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"

#include <QHash>
#include <QPointer>

namespace aurelin {
namespace {

using Level = DebugEvent::Level;
using Category = DebugEvent::Category;

// A window is claimed once this many sentences closed since the last one (one when finishing).
constexpr qint64 contextStride = 8;
constexpr qint64 contextWindow = 10;
constexpr qint64 finishingWindow = 20;
// Sentences before the window sent along for reference.
constexpr qint64 contextLimit = 6;

// What one context repair sends and what it was made from, as the window was when claimed.
struct ContextRepairWork {
    // Holds one text per sentence of window, in the same order. Corrections come back keyed by
    // position, so reordering or filtering one list without the other would file them under the
    // wrong sentence.
    QStringList texts;
    QStringList context;
    QString glossary;
    TranslatorSettings settings;
    // These are copies from the time of the claim. Their text is what the client was given, and
    // reviseSource later receives it as the text being replaced.
    std::vector<Sentence> window;
};

// One context repair, run by its lane. Everything it needs is a parameter, so the coroutine
// frame owns it.
QCoro::Task<LaneRun::Outcome> contextRepairJob(QPointer<TranslatorViewModel> viewModel, QUuid recordingID,
                                               ContextRepairWork work, std::shared_ptr<LaneTicket> ticket,
                                               CancelToken token)
{
    // The job starts some time after it was submitted, and the guarded pointer reads null if the
    // view model was destroyed in between.
    if (!viewModel || token.isCancelled()) {
        co_return LaneRun::Outcome::cancelled();
    }
    const OpenAIClient::UsageCallback onUsage =
        viewModel->recordingsLibrary().usageRecorder(UsageTally::Kind::contextRepair, recordingID, ticket, std::nullopt);
    const OpenAIClient* client = &viewModel->client();

    // Empty means that the call threw and the job failed, while an empty map means that there was
    // nothing to correct and the job is done.
    std::optional<std::map<int, QString>> corrections;
    try {
        // The call is built apart from its await (nothing temporary inside a co_await).
        const DebugCallback noDebug;
        QCoro::Task<std::map<int, QString>> call =
            client->repairInContext(work.texts, work.context, work.glossary, work.settings, noDebug, onUsage, token);
        std::map<int, QString> answer = co_await std::move(call);
        corrections = std::move(answer);
    } catch (const std::exception&) {
        // Nothing is logged: the sentences simply stay as they are.
    }
    // Checked before the result is judged, so a call that threw because it was cancelled is
    // reported as cancelled and not as failed.
    if (token.isCancelled()) {
        co_return LaneRun::Outcome::cancelled();
    }
    if (!corrections) {
        co_return LaneRun::Outcome::failed(QStringLiteral("上下文校准失败"));
    }
    if (corrections->empty()) {
        co_return LaneRun::Outcome::done();
    }
    // Corrections for a session that has ended are dropped.
    if (!viewModel || !viewModel->passes().holdsLiveTranscript(recordingID)) {
        co_return LaneRun::Outcome::cancelled();
    }
    TranscriptPasses& passes = viewModel->passes();
    const std::vector<SentenceID> revised = passes.applyContextCorrections(*corrections, work.window, recordingID, token);
    if (!revised.empty()) {
        // Projecting first puts the revised text into the entry's rows before the assists and
        // translations are looked at. The dispatch below also runs dispatchContextRepair, so a
        // finished job can lead straight to the next window.
        passes.projectTranscript(recordingID, passes.liveProjectionStatus());
        for (const SentenceID& id : revised) {
            viewModel->assist().reconsiderAssistAfterSourceRevision(id);
        }
        passes.dispatchPendingTranslations(recordingID);
        viewModel->addDebug(Level::info, Category::transcription,
                            QStringLiteral("上下文校准改了 ") + QString::number(revised.size()) + QStringLiteral(" 句"),
                            work.texts.join(u'\n'), QStringLiteral("context_repair_applied"));
    }
    co_return LaneRun::Outcome::done();
}

} // namespace

void TranscriptPasses::dispatchContextRepair(const QUuid& recordingID, bool finishing)
{
    // Regular windows are claimed only while interpretation runs unpaused. A finishing call skips
    // this test but still obeys the setting below.
    if (!finishing && (!vm_.isLiveInterpreting() || vm_.isLivePaused())) {
        return;
    }
    if (!vm_.settings().contextRepair) {
        return;
    }
    LiveTranscriptSession& live = *vm_.liveTranscript();
    std::optional<std::vector<Sentence>> window =
        live.claimContextRepair(contextStride, finishing ? finishingWindow : contextWindow, finishing);
    if (!window) {
        return;
    }
    ContextRepairWork work;
    // Taken now: a settings change after submission does not reach the job.
    work.settings = vm_.assist().settingsWithGlossary();
    work.glossary = work.settings.glossary;
    for (const Sentence& sentence : *window) {
        work.texts.push_back(sentence.bestText());
    }
    work.context = live.contextForRepair(*window, contextLimit);
    // Read before the window is moved away on the next line. It relies on a claimed window holding
    // at least one sentence.
    const QString key = QStringLiteral("context-") + uuidText(window->front().id.raw);
    work.window = std::move(*window);
    const TaskRef task = vm_.lanes().submit(
        LaneID::contextRepair, key,
        [viewModel = QPointer(&vm_), recordingID, work = std::move(work)](std::shared_ptr<LaneTicket> ticket,
                                                                         CancelToken token) {
            // The lambda is not mutable, so work is copied into the job's parameters here. The
            // coroutine can then stay suspended without depending on the lambda's captures.
            return contextRepairJob(viewModel, recordingID, work, std::move(ticket), std::move(token));
        });
    // The glossary and summary dispatches drop their task, but this one is handed on for tracking.
    trackProcessingTask(task);
}

std::vector<SentenceID> TranscriptPasses::applyContextCorrections(const std::map<int, QString>& corrections,
                                                                  const std::vector<Sentence>& window,
                                                                  const QUuid& recordingID, const CancelToken& task)
{
    std::vector<SentenceID> revised;
    if (task.isCancelled() || !holdsLiveTranscript(recordingID)) {
        return revised;
    }
    LiveTranscriptSession& live = *vm_.liveTranscript();

    // Each sentence's neighbours as the transcript reads before anything is filed here.
    QHash<SentenceID, QStringList> neighbors;
    {
        const SnapshotList<Sentence>& sentences = live.snapshot().sentences;
        QHash<SentenceID, qsizetype> wanted;
        // Collects the ids whose neighbours are needed. Positions outside the window are left out,
        // so with ten sentences only 0 to 9 count. The scan below stops as soon as each id has
        // been found.
        for (const auto& [position, correction] : corrections) {
            if (position >= 0 && size_t(position) < window.size()) {
                wanted.insert(window[size_t(position)].id, -1);
            }
        }
        for (qsizetype i = 0; i < sentences.size() && !wanted.isEmpty(); ++i) {
            const auto found = wanted.find(sentences[i].id);
            if (found == wanted.end()) {
                continue;
            }
            QStringList around;
            // The first sentence of the transcript has only a following neighbour and the last
            // only a preceding one, so the list holds zero to two texts.
            if (i > 0) {
                around.push_back(sentences[i - 1].bestText());
            }
            if (i + 1 < sentences.size()) {
                around.push_back(sentences[i + 1].bestText());
            }
            neighbors.insert(sentences[i].id, around);
            wanted.erase(found); // the first sentence with the id gives them
        }
    }

    // Each correction passes the same steps in turn: position in range, differs from the current
    // text, copied neighbours removed, still differs, still the same sentence, and finally
    // accepted by the session. Failing one step skips that correction and leaves the others
    // unaffected.
    for (const auto& [position, correction] : corrections) {
        if (position < 0 || size_t(position) >= window.size()) {
            continue;
        }
        const Sentence& sentence = window[size_t(position)];
        const QString current = sentence.bestText();
        if (text::canonicallyEqual(correction, current)) {
            continue;
        }
        const QString cleaned =
            CopiedNeighbors::removingCopiedNeighbors(correction, current, neighbors.value(sentence.id));
        if (cleaned != correction) {
            vm_.addDebug(Level::info, Category::transcription, QStringLiteral("上下文校准已去除相邻句重复"),
                         QStringLiteral("返回：") + correction + QStringLiteral("\n保留：") + cleaned,
                         QStringLiteral("context_repair_neighbor_copy_removed"));
        }
        // Compared again because the removal can leave nothing new. If the current text is "B" and
        // the answer "A B" is cut back to "B", there is no revision to file.
        if (text::canonicallyEqual(cleaned, current)) {
            continue;
        }
        if (!isSameSentence(cleaned, current)) {
            vm_.addDebug(Level::warning, Category::transcription, QStringLiteral("上下文校准改写了句子，已丢弃"),
                         QStringLiteral("原句：") + current + QStringLiteral("\n返回：") + correction,
                         QStringLiteral("context_repair_rewrote"));
            continue;
        }
        // Refused when the sentence changed since the window was claimed (a source repair).
        if (live.reviseSource(sentence.id, sentence.channel, current, cleaned, SourceRevisionOrigin::contextual,
                              vm_.clock().now())) {
            revised.push_back(sentence.id);
        }
    }
    return revised;
}

} // namespace aurelin
