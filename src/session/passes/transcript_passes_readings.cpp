#include "session/passes/transcript_passes.h"

#include "base/clock.h"
#include "base/text.h"
#include "base/uuid_text.h"
#include "clients/openai_client.h"
#include "records/debug_event.h"
#include "session/core/lane_runner.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "transcript/furigana_markup.h"

#include <QPointer>

namespace aurelin {
namespace {

using Level = DebugEvent::Level;
using Category = DebugEvent::Category;
using FuriganaRequest = TranscriptPasses::FuriganaRequest;

// After this many altered answers in a row the pass asks no more in this session.
constexpr int discardsBeforeGivingUp = 3;

// One readings job, run by its lane; its parameters live in the coroutine frame.
QCoro::Task<LaneRun::Outcome> readingsJob(QPointer<TranslatorViewModel> viewModel, QUuid recordingID,
                                          FuriganaRequest item, TranslatorSettings settings,
                                          std::shared_ptr<LaneTicket> ticket, CancelToken token)
{
    if (!viewModel || token.isCancelled()) {
        co_return LaneRun::Outcome::cancelled();
    }
    const OpenAIClient::UsageCallback onUsage =
        viewModel->recordingsLibrary().usageRecorder(UsageTally::Kind::furigana, recordingID, ticket, std::nullopt);
    const QString model = settings.models.resolved(ModelJob::strongText, settings.activeMode);
    const OpenAIClient* client = &viewModel->client();

    std::optional<QString> answer;
    try {
        // Only the user's own glossary reaches this prompt, and no context.
        const DebugCallback noDebug;
        QCoro::Task<QString> call = client->sentencePass(OpenAIClient::readingsInstruction(), item.japanese, QStringList(), settings,
                                                         QStringLiteral("假名注音"), model, noDebug, onUsage, token);
        QString text = co_await std::move(call);
        answer = std::move(text);
    } catch (const std::exception&) {
    }
    if (token.isCancelled()) {
        co_return LaneRun::Outcome::cancelled();
    }
    if (!answer) {
        // A failure leaves the text without readings and does not count as a discard.
        if (viewModel) {
            viewModel->addDebug(Level::warning, Category::translation, QStringLiteral("假名注音失败"), item.japanese,
                                QStringLiteral("furigana_failed"));
        }
        co_return LaneRun::Outcome::failed(QStringLiteral("假名注音失败"));
    }
    if (!viewModel) {
        co_return LaneRun::Outcome::done();
    }
    if (!text::canonicallyEqual(FuriganaMarkup::plain(*answer), item.japanese)) {
        const int discards = viewModel->furiganaDiscardsInARow() + 1;
        viewModel->setFuriganaDiscardsInARow(discards);
        if (discards == discardsBeforeGivingUp) {
            viewModel->addDebug(
                Level::warning, Category::translation, QStringLiteral("本场不再请求假名注音"),
                QStringLiteral("连续 3 次返回都改动了原文，已全部丢弃。\n中日混排的句子会稳定触发这个：模型给中文汉字也注了假名。\n继续问只是重复付钱买同一个答案。下一场会话重新开始。"),
                QStringLiteral("furigana_given_up"));
        }
        viewModel->addDebug(Level::warning, Category::translation, QStringLiteral("假名注音改动了原文，已丢弃"),
                            QStringLiteral("原句：") + item.japanese + QStringLiteral("\n返回：") + *answer,
                            QStringLiteral("furigana_altered_text"));
        co_return LaneRun::Outcome::failed(QStringLiteral("注音改动了原文"));
    }
    viewModel->setFuriganaDiscardsInARow(0);
    viewModel->passes().fileFurigana(*answer, item, recordingID);
    co_return LaneRun::Outcome::done();
}

} // namespace

void TranscriptPasses::dispatchPendingFurigana(const QUuid& recordingID)
{
    if (!vm_.settings().showFurigana || vm_.furiganaDiscardsInARow() >= discardsBeforeGivingUp) {
        return;
    }
    const std::vector<FuriganaRequest> items = vm_.liveTranscript()->claimPendingFurigana(vm_.clock().now());
    for (const FuriganaRequest& item : items) {
        performFuriganaPass(item, recordingID);
    }
}

void TranscriptPasses::performFuriganaPass(const FuriganaRequest& item, const QUuid& recordingID)
{
    // The stored settings, not those with the learned glossary; taken now, kept by the job.
    TranslatorSettings settings = vm_.settings();
    // Not tracked: finishing a stopped session's recording does not wait for readings.
    (void)vm_.lanes().submit(LaneID::readings, uuidText(item.id.raw),
                             [viewModel = QPointer(&vm_), recordingID, item, settings = std::move(settings)](
                                 std::shared_ptr<LaneTicket> ticket, CancelToken token) {
                                 return readingsJob(viewModel, recordingID, item, settings, std::move(ticket),
                                                    std::move(token));
                             });
}

void TranscriptPasses::fileFurigana(const QString& markup, const FuriganaRequest& item, const QUuid& recordingID)
{
    const Date now = vm_.clock().now();
    if (holdsLiveTranscript(recordingID)) {
        vm_.liveTranscript()->recordFurigana(markup, item.id, item.channel, now);
        projectTranscript(recordingID, liveProjectionStatus());
        return;
    }
    fileIntoStoredRecording(recordingID,
                            TranscriptEvent::make(now, item.channel, TranscriptEvent::Payload::sentenceFurigana(item.id, markup)));
}

} // namespace aurelin
