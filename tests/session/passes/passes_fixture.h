#pragma once

#include "base/uuid_text.h"
#include "session/core/lane_runner.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/passes/transcript_passes.h"
#include "session/view_model_fixture.h"
#include "support/fake_openai_service.h"
#include "support/wait.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace aurelin::testing {

// A view model whose OpenAI requests go to a fake service on 127.0.0.1, with the fake's key,
// and helpers that write its live transcript directly.
class PassesTest : public ::testing::Test {
protected:
    PassesTest()
    {
        EXPECT_TRUE(openAI.listen());
        fixture.endpoints.openAI = ServiceEndpoint::fromUrl(openAI.baseUrl());
        vm = fixture.makeViewModel();
        vm->editSettings([&](TranslatorSettings& settings) {
            settings.apiKey = openAI.apiKey();
            // Readings would add a request for every Japanese sentence; their tests turn them on.
            settings.showFurigana = false;
        });
    }

    [[nodiscard]] TranscriptPasses& passes() const { return vm->passes(); }
    [[nodiscard]] RecordingsLibrary& library() const { return vm->recordingsLibrary(); }
    [[nodiscard]] LiveTranscriptSession& live() const { return *vm->liveTranscript(); }
    [[nodiscard]] Date now() const { return fixture.clock.now(); }

    // Adds a recording to the list and gives its id.
    QUuid addRecording(RecordingEntry entry = {})
    {
        if (entry.id.isNull()) {
            entry.id = QUuid::createUuid();
        }
        entry.createdAt = now();
        entry.updatedAt = now();
        const QUuid id = entry.id;
        vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(std::move(entry)); });
        return id;
    }
    [[nodiscard]] const RecordingEntry& recording(const QUuid& id) const { return recordingWithID(*vm, id); }

    // A running live session writing into a new interpret recording.
    QUuid startLive()
    {
        RecordingEntry entry;
        entry.mode = SessionLabel::interpret;
        entry.status = RecordingStatus::recording;
        const QUuid id = addRecording(std::move(entry));
        vm->setActiveRecordingID(id);
        vm->setIsLiveInterpreting(true);
        return id;
    }

    // One sentence of the live transcript: its text, then half a second later its close.
    SentenceID say(CaptureChannel channel, const QString& text)
    {
        live().ingest(text, TranscriptSegmenter::DeltaKind::source, channel, now(), std::nullopt);
        fixture.clock.advance(0.5);
        live().closeUtterance(channel, BoundaryReason::idle, now());
        const auto& events = live().log().events;
        for (auto it = events.crbegin(); it != events.crend(); ++it) {
            if (const auto* closed = it->payload.as<TranscriptEvent::Payload::SentenceClosed>()) {
                return closed->sentenceID;
            }
        }
        ADD_FAILURE() << "no sentence closed";
        return {};
    }

    // The live session ends: its recording takes the session's log and reads as stored from then on.
    void leaveLive()
    {
        vm->setIsLiveInterpreting(false);
        vm->setActiveRecordingID(std::nullopt);
        vm->liveTranscript()->reset();
    }

    // The fake's next answer: text, held until openAI.http().release().
    void holdReply(const QString& text)
    {
        auto response = FakeHttpServer::Response::json(200, FakeOpenAIService::responsesBody({text}, std::pair{1, 1}));
        response.hold = true;
        openAI.http().enqueue(response);
    }

    // The run of the lane filed under key, once there is one.
    [[nodiscard]] std::optional<LaneRun> laneRun(const QString& key, LaneID lane) const
    {
        const auto runs = vm->lanes().runs(key);
        const auto found = runs.find(lane);
        return found == runs.end() ? std::nullopt : std::optional(found->second);
    }
    void waitForLaneRun(const QString& key, LaneID lane)
    {
        EXPECT_TRUE(waitUntil([&] { return laneRun(key, lane).has_value(); }));
    }

    // Runs the event loop until every tracked job has ended.
    void waitForJobs()
    {
        EXPECT_TRUE(waitUntil([&] { return vm->processingTasks().isEmpty(); }));
    }

    [[nodiscard]] std::vector<DebugEvent> debugTitled(const QString& title) const
    {
        return debugEntriesTitled(*vm, title);
    }

    // The input text of the index-th request the fake received.
    [[nodiscard]] QString input(size_t index) const
    {
        return openAI.requests().at(index).json().value(u"input").toString();
    }

    FakeOpenAIService openAI;
    ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
};

} // namespace aurelin::testing
