#pragma once

#include "session/coach/coach_mode.h"
#include "session/live/live_engine.h"
#include "session/passes/passes_fixture.h"
#include "support/wait.h"

#include <QJsonObject>

#include <deque>

namespace aurelin::testing {

// An automatic coach practice on a view model whose OpenAI requests go to a fake service: the
// teacher's requests are answered from `teacherReplies` (else with a plain card) and kept in
// `teacherBodies`; every other Responses request is kept in `otherBodies` and answered from
// `otherReplies`, else with a plain text.
class CoachTest : public PassesTest {
protected:
    static inline const QString promptStart = QStringLiteral("我正在练习说日语，你是陪我练的老师。");

    CoachTest()
    {
        prepareViewModel();
        openAI.setResponder(FakeOpenAIService::Endpoint::responses, [this](const FakeHttpServer::Request& request) {
            const QJsonObject body = request.json();
            if (!body.value(u"input").toString().startsWith(promptStart)) {
                otherBodies.push_back(body);
                if (!otherReplies.empty()) {
                    FakeHttpServer::Response reply = otherReplies.front();
                    otherReplies.pop_front();
                    return reply;
                }
                return FakeHttpServer::Response::json(200, FakeOpenAIService::responsesBody({QStringLiteral("译文")},
                                                                                             std::pair{1, 1}));
            }
            teacherBodies.push_back(body);
            if (teacherReplies.empty()) {
                return FakeHttpServer::Response::json(
                    200, FakeOpenAIService::responsesBody({QStringLiteral(R"({"answer":"「はい」でいいよ。"})")},
                                                          std::pair{30, 12}));
            }
            FakeHttpServer::Response reply = teacherReplies.front();
            teacherReplies.pop_front();
            return reply;
        });
    }

    [[nodiscard]] CoachMode& coach() const { return vm->coach(); }

    // A fresh view model on the fixture's environment as it stands now (for endpoints changed
    // after construction), or on the given one, set up like the first.
    void remakeViewModel(std::optional<ViewModelEnvironment> environment = std::nullopt)
    {
        vm.reset();
        aurelin::testing::waitForRetiredWorkers(); // what the last one still wrote has landed
        vm = environment ? std::make_unique<TranslatorViewModel>(*environment) : fixture.makeViewModel();
        vm->editSettings([&](TranslatorSettings& settings) {
            settings.apiKey = openAI.apiKey();
            settings.showFurigana = false;
        });
        prepareViewModel();
    }

    // A running automatic practice writing into a new coach recording.
    QUuid startPractice(bool selected = true)
    {
        RecordingEntry entry;
        entry.mode = SessionLabel::coach;
        entry.status = RecordingStatus::recording;
        const QUuid id = addRecording(std::move(entry));
        vm->setActiveRecordingID(id);
        if (selected) {
            vm->setSelectedRecordingID(id);
        }
        vm->setIsLiveInterpreting(true);
        return id;
    }

    // Words of a sentence still being spoken on the channel.
    void speak(const QString& text, CaptureChannel channel = CaptureChannel::microphone)
    {
        live().ingest(text, TranscriptSegmenter::DeltaKind::source, channel, now(), std::nullopt);
    }
    // The live engine closes what the channel was saying.
    void close(const QUuid& recordingID, CaptureChannel channel = CaptureChannel::microphone)
    {
        vm->live().finalizeRealtimeSegment(recordingID, channel, BoundaryReason::idle);
    }
    // One sentence spoken and closed.
    void say(const QUuid& recordingID, const QString& text, CaptureChannel channel = CaptureChannel::microphone)
    {
        speak(text, channel);
        close(recordingID, channel);
    }

    // A turn collected by hand, then handed to the teacher.
    void flushTurn(const QUuid& recordingID, const QString& text)
    {
        vm->editCoachTurnBuffer([&](CoachTurnBuffer& buffer) { buffer.append(text, now()); });
        coach().flushCoachUtterance(recordingID);
    }

    // The teacher's lane runs, in the order the log keeps their keys.
    [[nodiscard]] std::vector<LaneRun> teacherRuns() const
    {
        std::vector<LaneRun> runs;
        for (const QString& key : vm->lanes().keyOrder()) {
            if (const std::optional<LaneRun> run = laneRun(key, LaneID::coach)) {
                runs.push_back(*run);
            }
        }
        return runs;
    }
    void waitForTeacherRuns(size_t count)
    {
        EXPECT_TRUE(waitUntil([&] { return teacherRuns().size() >= count; }));
    }

    [[nodiscard]] static FakeHttpServer::Response teacherReply(const QString& answerJSON,
                                                               std::pair<qint64, qint64> usage = {30, 12})
    {
        return FakeHttpServer::Response::json(200, FakeOpenAIService::responsesBody({answerJSON}, usage));
    }

    // Coach mode with automatic turns, without the passes that would add requests of their own.
    void prepareViewModel()
    {
        vm->setMode(AppMode::coach);
        vm->editSettings([](TranslatorSettings& settings) {
            settings.coach.mode = CoachSetup::Mode::automatic;
            settings.learnGlossary = false;
            settings.runningSummary = false;
        });
    }

    std::deque<FakeHttpServer::Response> teacherReplies;
    std::vector<QJsonObject> teacherBodies;
    std::deque<FakeHttpServer::Response> otherReplies;
    std::vector<QJsonObject> otherBodies;
};

} // namespace aurelin::testing
