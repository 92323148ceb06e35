#pragma once

#include "records/debug_event.h"
#include "session/assist/answer_assistant.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/live/live_engine.h"
#include "session/view_model_fixture.h"
#include "support/fake_openai_service.h"
#include "support/fake_zor_service.h"
#include "support/wait.h"
#include "transcript/live_transcript_session.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace aurelin::testing {

// A live assist session of a view model whose OpenAI and Zor endpoints are fakes on 127.0.0.1:
// a live recording made by the live engine, stored, selected and active. Text reaches it the
// way a realtime connection hands it over (the live engine's delta intake) and utterances are
// closed by the live engine's finalisation. The OpenAI fake keeps the two answer prompts apart
// (quick drafts, considered answers) and answers everything else with `otherReply` when it
// gives a text, else with a short Chinese text. The judge service has its key unless a test
// takes it away. Passes that would add requests of their own (readings, source and context
// repair, glossary, summary) are off until a test turns one on.
class LiveAssistRig {
public:
    static inline const QString draftStart = QStringLiteral("下面是一段对话的最近内容。");
    static inline const QString consideredStart = QStringLiteral("你是会议 / 面试场景下的实时中文助手。");

    explicit LiveAssistRig(AppMode mode = AppMode::assist, ConversationScene scene = ConversationScene::general)
    {
        EXPECT_TRUE(openAI.listen());
        EXPECT_TRUE(zor.listen());
        fixture.endpoints.openAI = ServiceEndpoint::fromUrl(openAI.baseUrl());
        fixture.endpoints.zor = ServiceEndpoint::fromUrl(zor.baseUrl());
        vm = fixture.makeViewModel();
        vm->editSettings([&](TranslatorSettings& s) {
            s.apiKey = openAI.apiKey();
            s.zorAPIKey = zor.apiKey();
            s.showFurigana = false;
            s.learnGlossary = false;
            s.runningSummary = false;
            s.repairSource = false;
            s.contextRepair = false;
            s.glossary.clear();
        });
        vm->setMode(mode);
        vm->setSceneToReturnTo(scene);
        openAI.setResponder(FakeOpenAIService::Endpoint::responses, [this](const FakeHttpServer::Request& request) {
            const QString input = request.json().value(u"input").toString();
            QString reply = QStringLiteral("下周二。");
            if (input.startsWith(draftStart)) {
                draftPrompts.push_back(input);
                reply = QStringLiteral("来週の火曜日です。");
            } else if (input.startsWith(consideredStart)) {
                consideredPrompts.push_back(input);
                reply = QStringLiteral(R"({"unclear": false, "keyPoints": ["确认交期"], "replies": [{"text": "来週の火曜日にお届けします。", "translation": "下周二送到。"}]})");
            } else if (otherReply) {
                if (std::optional<QString> scripted = otherReply(input)) {
                    reply = *scripted;
                }
            }
            return FakeHttpServer::Response::json(200, FakeOpenAIService::responsesBody({reply}, std::pair{5, 3}));
        });
        recordingID = beginLive();
    }

    // A live recording as the live start leaves it: made by the live engine for the mode,
    // stored, selected, active and on air.
    QUuid beginLive()
    {
        const RecordingEntry entry = vm->live().makeRecording(RecordingKind::live, RecordingStatus::recording);
        vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.insert(list.begin(), entry); });
        vm->setSelectedRecordingID(entry.id);
        vm->setActiveRecordingID(entry.id);
        vm->setActiveRecordingStartedAt(fixture.clock.now());
        vm->setActiveLiveEngine(LiveInterpretationEngine::realtimeTranslation);
        vm->setIsLiveInterpreting(true);
        return entry.id;
    }

    // Recognised source text arriving on channel, the sentence it is in still open.
    Sentence hear(CaptureChannel channel, const QString& text)
    {
        vm->live().ingestRealtimeDelta(text, TranscriptSegmenter::DeltaKind::source, channel, recordingID);
        fixture.clock.advance(0.2);
        return vm->liveTranscript()->snapshot().sentences.back();
    }
    // The live engine closes the channel's utterance.
    void close(CaptureChannel channel)
    {
        vm->live().finalizeRealtimeSegment(recordingID, channel, BoundaryReason::idle);
    }
    // One sentence heard and closed; the sentence as the transcript holds it then.
    Sentence say(CaptureChannel channel, const QString& text)
    {
        const SentenceID id = hear(channel, text).id;
        close(channel);
        return sentence(id);
    }
    [[nodiscard]] Sentence sentence(const SentenceID& id) const
    {
        const SnapshotList<Sentence>& sentences = vm->liveTranscript()->snapshot().sentences;
        for (qsizetype i = 0; i < sentences.size(); ++i) {
            if (sentences[i].id == id) {
                return sentences[i];
            }
        }
        ADD_FAILURE() << "no such sentence";
        return {};
    }

    // A request to the judge service, once it has arrived; its dialogue text.
    [[nodiscard]] std::optional<QString> zorState(int index)
    {
        if (!waitUntil([&] { return zor.http().requestCount() > index; })) {
            return std::nullopt;
        }
        return zor.requests().at(size_t(index)).json().value(u"state").toString();
    }
    // Waits until the round's draft and considered answer have been asked.
    bool answersAsked(size_t drafts, size_t considered)
    {
        return waitUntil([&] { return draftPrompts.size() >= drafts && consideredPrompts.size() >= considered; });
    }
    // Lets the answer jobs of the latest round end.
    void settle()
    {
        for (const std::optional<TaskRef>& job : {vm->draftTask(), vm->suggestionTask(), vm->judgeTask(),
                                                  vm->liveAssistGateTask()}) {
            if (job) {
                EXPECT_TRUE(waitUntil([&] { return job->isFinished(); }));
            }
        }
        runQueuedCalls();
    }

    [[nodiscard]] const RecordingEntry& entry() const { return recordingWithID(*vm, recordingID); }
    [[nodiscard]] std::vector<DebugEvent> debug(const QString& code) const { return debugEntries(*vm, code); }
    // Every code of the debug log, oldest first.
    [[nodiscard]] std::vector<QString> codes() const
    {
        std::vector<QString> found;
        const QList<DebugEvent>& events = vm->debugEvents();
        for (auto it = events.crbegin(); it != events.crend(); ++it) {
            found.push_back(it->code.value_or(it->title));
        }
        return found;
    }

    // A filed answer card of round, made secondsAgo, suggesting these replies.
    ResponseSuggestion suggested(qint64 round, double secondsAgo, const QStringList& replies) const
    {
        ResponseSuggestion card;
        card.id = QUuid::createUuid();
        card.round = round;
        card.createdAt = fixture.clock.now() - secondsAgo;
        card.kind = AnswerKind::considered();
        for (const QString& text : replies) {
            card.replies.push_back(SuggestedReply{QUuid::createUuid(), text, {}});
        }
        return card;
    }

    ViewModelFixture fixture;
    FakeOpenAIService openAI;
    FakeZorService zor;
    std::unique_ptr<TranslatorViewModel> vm;
    QUuid recordingID;
    std::function<std::optional<QString>(const QString& input)> otherReply;
    std::vector<QString> draftPrompts;
    std::vector<QString> consideredPrompts;
};

} // namespace aurelin::testing
