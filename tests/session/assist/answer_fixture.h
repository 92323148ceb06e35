#pragma once

#include "base/uuid_text.h"
#include "records/debug_event.h"
#include "session/assist/assist_fixture.h"
#include "support/wait.h"
#include "transcript/live_transcript_session.h"

#include <QJsonObject>

#include <algorithm>
#include <deque>

namespace aurelin::testing {

// An assist view model with a selected assist recording of three rows, whose fake OpenAI
// service tells the two answer prompts apart: drafts get the next scripted draft reply (else a
// fixed sentence), considered answers the next scripted answer (else a fixed card), and every
// other text request (readings, glosses) a short text. The prompts are kept in order.
class AnswerFixture : public AssistFixture {
protected:
    using Endpoint = FakeOpenAIService::Endpoint;
    using Response = FakeHttpServer::Response;

    AnswerFixture()
    {
        vm->setMode(AppMode::assist);
        vm->editSettings([](TranslatorSettings& s) {
            s.showFurigana = false;
            s.learnGlossary = false;
            s.runningSummary = false;
            s.glossary.clear();
        });
        recording = add(SessionLabel::assist, {asked, mine, latest});
        select(recording.id);
        openAI.setResponder(Endpoint::responses, [this](const FakeHttpServer::Request& request) {
            const QString input = request.json().value(u"input").toString();
            if (input.startsWith(QStringLiteral("下面是一段对话的最近内容。"))) {
                draftPrompts.push_back(input);
                return next(draftReplies, textReply(QStringLiteral("来週の火曜日です。")));
            }
            if (input.startsWith(QStringLiteral("你是会议 / 面试场景下的实时中文助手。"))) {
                consideredPrompts.push_back(input);
                return next(consideredReplies, textReply(consideredJSON(false)));
            }
            otherPrompts.push_back(input);
            return textReply(QStringLiteral("下周二。"));
        });
    }

    static Response textReply(const QString& text, std::pair<qint64, qint64> usage = {12, 7}, bool hold = false)
    {
        Response response = Response::json(200, FakeOpenAIService::responsesBody({text}, usage));
        response.hold = hold;
        return response;
    }
    static Response errorReply(int status, const QString& message, bool hold = false)
    {
        Response response = Response::json(status, FakeOpenAIService::errorBody(message));
        response.hold = hold;
        return response;
    }
    static QString consideredJSON(bool unclear)
    {
        return QStringLiteral(R"({"unclear": %1, "keyPoints": ["确认交期", "说明价格"], "replies": [{"text": "来週の火曜日にお届けします。", "translation": "下周二送到。"}, {"text": "価格は据え置きです。", "translation": "价格不变。"}]})")
            .arg(unclear ? QStringLiteral("true") : QStringLiteral("false"));
    }

    // The run of key on lane once it has been filed.
    std::optional<LaneRun> runOf(const QString& key, LaneID lane)
    {
        if (!waitUntil([&] { return vm->runs(key).contains(lane); })) {
            return std::nullopt;
        }
        return vm->runs(key).at(lane);
    }
    static void finish(const std::optional<TaskRef>& job)
    {
        ASSERT_TRUE(job);
        ASSERT_TRUE(waitUntil([&] { return job->isFinished(); }));
    }
    // Waits for the draft and considered jobs of the latest request.
    void finishAnswers()
    {
        for (const std::optional<TaskRef>& job : {vm->draftTask(), vm->suggestionTask()}) {
            if (job) {
                ASSERT_TRUE(waitUntil([&] { return job->isFinished(); }));
            }
        }
        runQueuedCalls();
    }
    // The debug entries filed after the first `before`, oldest first.
    [[nodiscard]] std::vector<DebugEvent> newDebug(size_t before) const
    {
        const QList<DebugEvent>& events = vm->debugEvents();
        std::vector<DebugEvent> added(events.begin(), events.end() - qsizetype(before));
        std::reverse(added.begin(), added.end());
        return added;
    }
    // A closed live sentence of channel with a refined translation.
    Sentence closeLiveSentence(const QString& text, CaptureChannel channel, const QString& translation = {})
    {
        LiveTranscriptSession& live = *vm->liveTranscript();
        const Date now = fixture.clock.now();
        live.ingest(text, TranscriptSegmenter::DeltaKind::source, channel, now, now);
        live.closeUtterance(channel, BoundaryReason::idle, now + 0.5);
        const Sentence closed = live.snapshot().sentences.back();
        if (!translation.isEmpty()) {
            live.recordTranslation(translation, closed.id, TranslationOrigin::refined, channel, now + 0.6);
        }
        fixture.clock.advance(1);
        return live.snapshot().sentences.back();
    }

    static Response next(std::deque<Response>& queue, Response fallback)
    {
        if (queue.empty()) {
            return fallback;
        }
        Response response = queue.front();
        queue.pop_front();
        return response;
    }

    const TranscriptSegment asked = row(QStringLiteral("納期はいつですか。"), QStringLiteral("交期是什么时候？"));
    const TranscriptSegment mine = row(QStringLiteral("来週です。"), QStringLiteral("下周。"), CaptureChannel::microphone);
    const TranscriptSegment latest = row(QStringLiteral("価格はどうですか。"), QStringLiteral("价格怎么样？"));
    RecordingEntry recording;

    std::deque<Response> draftReplies;
    std::deque<Response> consideredReplies;
    std::vector<QString> draftPrompts;
    std::vector<QString> consideredPrompts;
    std::vector<QString> otherPrompts;
};

} // namespace aurelin::testing
