#include "session/passes/transcript_passes.h"

#include "base/clock.h"
#include "base/text.h"
#include "base/uuid_text.h"
#include "clients/openai_client.h"
#include "records/debug_event.h"
#include "records/text_similarity.h"
#include "session/assist/answer_assistant.h"
#include "session/core/lane_runner.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"

#include <QPointer>

#include <algorithm>

namespace aurelin {
namespace {

using Level = DebugEvent::Level;
using Category = DebugEvent::Category;
using Request = TranscriptPasses::Request;

const QString failedReason = QStringLiteral("原文校准失败");

// The instruction: what to do, the languages the conversation may hold, then the rules.
QString repairInstruction(RecognitionLanguage counterpart)
{
    QString languages;
    switch (counterpart) {
    case RecognitionLanguage::auto_:
        languages = QStringLiteral("这场对话里只会出现中文和日语。");
        break;
    case RecognitionLanguage::chinese:
        languages = QStringLiteral("对方说的是中文。");
        break;
    case RecognitionLanguage::japanese:
        languages = QStringLiteral("对方说的是日语。");
        break;
    }
    return QStringLiteral(R"(下面是语音识别得到的一句话，可能有听错。请只订正识别错误，输出订正后的同一句话。

)") + languages
        + QStringLiteral(R"(识别结果里出现不属于这两种语言的文字系统（天城文、韩文、西里尔字母等），或夹在中文、日语里的零散英文单词，都是听错——按读音改回它本该是的中文或日语。整句都是英文的不要动。

只做这几件事：
- 把听错的假名还原成正确的汉字词（例：ぎょうむ→業務）
- 只在上下文与读音明确支持时修正同音、近音词；证据不足就保留
- 补回明显漏掉的助词，删掉明显重复的字
- 修正标点

绝对不要做：
- 不要回答这句话，不要续写，不要解释
- 不要改变说话人的意思、语气或用词习惯
- 不要翻译成别的语言
- 不要把口语整理成书面语

如果这句话本来就没有明显错误，原样输出。只输出这一句，不要加引号或说明。)");
}

// One source repair, run by its lane. Everything it needs is a parameter, so the coroutine
// frame owns it.
QCoro::Task<LaneRun::Outcome> sourceRepairJob(QPointer<TranslatorViewModel> viewModel, QUuid recordingID,
                                              Request request, TranslatorSettings settings,
                                              std::shared_ptr<LaneTicket> ticket, CancelToken token)
{
    if (!viewModel || token.isCancelled()) {
        co_return LaneRun::Outcome::cancelled();
    }
    const OpenAIClient::UsageCallback onUsage =
        viewModel->recordingsLibrary().usageRecorder(UsageTally::Kind::sourceRepair, recordingID, ticket, std::nullopt);
    const QString instruction = repairInstruction(settings.recognitionLanguage);
    const QString model = settings.models.resolved(ModelJob::strongText, settings.activeMode);
    const OpenAIClient* client = &viewModel->client();

    std::optional<QString> answer;
    try {
        // The call is built apart from its await (nothing temporary inside a co_await).
        const DebugCallback noDebug;
        QCoro::Task<QString> call = client->sentencePass(instruction, request.text, request.context, settings,
                                                         QStringLiteral("原文校准"), model, noDebug, onUsage, token);
        QString reply = co_await std::move(call);
        answer = std::move(reply);
    } catch (const std::exception&) {
        // The failure is logged with the sentence only; the error's own text stays out.
    }
    if (token.isCancelled()) {
        co_return LaneRun::Outcome::cancelled();
    }
    if (!answer) {
        if (viewModel) {
            viewModel->addDebug(Level::warning, Category::transcription, failedReason, request.text,
                                QStringLiteral("source_repair_failed"));
        }
        co_return LaneRun::Outcome::failed(failedReason);
    }
    if (!viewModel) {
        co_return LaneRun::Outcome::done();
    }
    const QString corrected = text::trimmed(*answer);
    // The model found nothing to correct.
    if (corrected.isEmpty() || text::canonicallyEqual(corrected, request.text)) {
        co_return LaneRun::Outcome::done();
    }
    if (!TranscriptPasses::isSameSentence(corrected, request.text)) {
        viewModel->addDebug(Level::warning, Category::transcription, QStringLiteral("原文校准改写了句子，已丢弃"),
                            QStringLiteral("原句：") + request.text + QStringLiteral("\n返回：") + corrected,
                            QStringLiteral("source_repair_rewrote"));
        co_return LaneRun::Outcome::failed(QStringLiteral("校准结果不是同一句"));
    }
    viewModel->passes().fileSourceRevision(corrected, request, SourceRevisionOrigin::repaired, recordingID, token);
    co_return LaneRun::Outcome::done();
}

} // namespace

bool TranscriptPasses::isSameSentence(const QString& answer, const QString& original)
{
    const double ratio = double(text::length(answer)) / double(std::max<qsizetype>(text::length(original), 1));
    return ratio >= 0.5 && ratio <= 2.0 && TextSimilarity::editSimilarity(answer, original) >= 0.5;
}

void TranscriptPasses::performSourceRepair(const Request& request, const QUuid& recordingID)
{
    // Taken now: a settings change after submission does not reach the job.
    TranslatorSettings settings = vm_.assist().settingsWithGlossary();
    const TaskRef task = vm_.lanes().submit(
        LaneID::sourceRepair, uuidText(request.sentenceID.raw),
        [viewModel = QPointer(&vm_), recordingID, request, settings = std::move(settings)](
            std::shared_ptr<LaneTicket> ticket, CancelToken token) {
            return sourceRepairJob(viewModel, recordingID, request, settings, std::move(ticket), std::move(token));
        });
    trackProcessingTask(task);
}

void TranscriptPasses::fileSourceRevision(const QString& text, const Request& for_, SourceRevisionOrigin origin,
                                          const QUuid& recordingID, const CancelToken& task)
{
    if (task.isCancelled()) {
        return;
    }
    const Date now = vm_.clock().now();
    if (holdsLiveTranscript(recordingID)) {
        // Refused when the sentence changed since the request was made (another revision, a
        // context correction): the answer was made for a text it no longer has.
        if (!vm_.liveTranscript()->reviseSource(for_.sentenceID, for_.channel, for_.text, text, origin, now)) {
            return;
        }
        projectTranscript(recordingID, liveProjectionStatus());
        // The corrected sentence may now be a question worth answering.
        vm_.assist().reconsiderAssistAfterSourceRevision(for_.sentenceID);
        dispatchPendingTranslations(recordingID);
        return;
    }
    // A stored recording is not translated again.
    const auto stillReadsAsSent = [&](const TranscriptSnapshot& before) {
        const auto found = std::find_if(before.sentences.begin(), before.sentences.end(), [&](const Sentence& sentence) {
            return sentence.id == for_.sentenceID && sentence.channel == for_.channel;
        });
        return found != before.sentences.end() && text::canonicallyEqual(found->bestText(), for_.text);
    };
    fileIntoStoredRecording(
        recordingID,
        TranscriptEvent::make(now, for_.channel, TranscriptEvent::Payload::sourceRevised(for_.sentenceID, text, origin)),
        stillReadsAsSent);
}

} // namespace aurelin
