#include "session/live/live_engine.h"

#include "audio/capture/audio_chunk_recorder.h"
#include "audio/capture/mixed_audio_chunk_recorder.h"
#include "clients/realtime/openai_realtime_translation_client.h"
#include "session/core/translator_view_model.h"
#include "session/live_session_harness.h"
#include "support/await_task.h"
#include "support/capture_channels.h"
#include "support/clock_pump.h"
#include "support/private_sound_server.h"
#include "support/scoped_environment.h"
#include "support/wait.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

using namespace aurelin;
namespace support = aurelin::testing;
using namespace Qt::Literals::StringLiterals;
using Step = support::FakeWebSocketServer::Step;

namespace {

using aurelin::testing::system;
using aurelin::testing::microphone;

const QString translationPath = u"/v1/realtime/translations"_s;
const QString transcriptionPath = u"/v1/realtime"_s;
const QString transcriptionQuery = u"intent=transcription"_s;

// A live session started by the session button on the harness, with a sound server of its own
// laid out like the shared test server and a pump that moves the manual clock with real time.
// The translation service answers "session.close" and ends the connection.
class PauseRig {
public:
    PauseRig()
    {
        if (sound.isRunning()) {
            address = std::make_unique<support::ScopedEnvironment>("PULSE_SERVER", sound.address());
        }
        harness.realtime.setScript({translationPath, {}, {}},
                                   {Step::waitFor(u"session.close"_s), Step::send(u"{\"type\":\"session.closed\"}"_s),
                                    Step::closeWith(QWebSocketProtocol::CloseCodeNormal)});
    }
    ~PauseRig()
    {
        pump.reset();
        if (const std::optional<QString> last = support::awaitTask(vm.live().stopActiveRecorder(false))) {
            QFile::remove(*last);
        }
        // Closes still waiting for an answer on the clock end before it goes.
        harness.fixture.clock.advance(OpenAIRealtimeTranslationClient::closeWaitSeconds + 0.5);
        support::runQueuedCalls();
    }
    PauseRig(const PauseRig&) = delete;
    PauseRig& operator=(const PauseRig&) = delete;

    [[nodiscard]] bool hasSound() const { return sound.isRunning(); }

    // Starts a session in capture mode and waits until it is on air.
    [[nodiscard]] bool start(AudioCaptureMode mode, bool separateChannels)
    {
        vm.editSettings([&](TranslatorSettings& settings) {
            settings.captureMode = mode;
            settings.separateChannels = separateChannels;
        });
        pump = std::make_unique<support::ClockPump>(harness.fixture.clock);
        vm.toggleSession();
        if (!vm.activeRecordingID() || !settled() || !vm.isLiveInterpreting() || vm.isLivePaused()) {
            return false;
        }
        id = *vm.activeRecordingID();
        return true;
    }
    [[nodiscard]] bool settled(int timeoutMs = 30000)
    {
        return support::waitUntil([&] { return !vm.isStartingSession(); }, timeoutMs);
    }
    [[nodiscard]] bool pauseTailEnded(int timeoutMs = 30000)
    {
        return support::waitUntil([&] { return !vm.pauseTail(); }, timeoutMs);
    }

    [[nodiscard]] std::vector<int> sockets(const QString& path, const std::optional<QString>& query = std::nullopt)
    {
        return harness.realtime.connectionsTo(path, query);
    }
    [[nodiscard]] std::vector<int> translationSockets() { return sockets(translationPath); }
    [[nodiscard]] std::vector<int> transcriptionSockets() { return sockets(transcriptionPath, transcriptionQuery); }
    [[nodiscard]] int count(const QString& title) const { return int(support::debugEntriesTitled(vm, title).size()); }
    [[nodiscard]] const RecordingEntry& entry() const { return support::recordingWithID(vm, id); }

    support::PrivateSoundServer sound{support::PrivateSoundServer::TestLayout{}};
    std::unique_ptr<support::ScopedEnvironment> address;
    support::LiveSessionHarness harness;
    TranslatorViewModel& vm = *harness.vm;
    std::unique_ptr<support::ClockPump> pump; // after the harness, whose clock it moves
    QUuid id;
};

#define SKIP_WITHOUT_OWN_SOUND(rig)                                                                                    \
    if (!(rig).hasSound())                                                                                             \
    GTEST_SKIP() << "cannot start a sound server of its own (pulseaudio) here"

// A pause closes everything the session opened and keeps the recording; a resume opens it all
// again on the same recording, transcript and journal, with the session clock still counting
// from the first start.
TEST(LiveEnginePauseTest, APauseClosesTheSessionsInputAndAResumeReopensItOnTheSameRecording)
{
    PauseRig rig;
    SKIP_WITHOUT_OWN_SOUND(rig);
    ASSERT_TRUE(rig.start(AudioCaptureMode::microphone, false));
    const std::optional<double> startup = rig.entry().replayStartupDuration;
    ASSERT_TRUE(startup);
    const std::shared_ptr<TranscriptJournal> journal = rig.vm.journal();
    const Date startedAt = *rig.vm.activeRecordingStartedAt();
    ASSERT_EQ(rig.translationSockets().size(), 1u);
    const int firstTranslation = rig.translationSockets()[0];
    const int firstSource = rig.transcriptionSockets().at(0);
    // Something was heard before the pause. The microphone's own buffers may already have told
    // the session nobody speaks: it heard this now, or the text would be dropped as unheard.
    rig.vm.editWitnesses([&](PerChannel<SpeechWitness>& witnesses) {
        witnesses[microphone].lastSpeechAt = rig.harness.fixture.clock.now();
    });
    rig.vm.live().ingestRealtimeDelta(u"休憩の前の話"_s, TranscriptSegmenter::DeltaKind::source, microphone, rig.id);
    ASSERT_TRUE(support::waitUntil([&] { return rig.vm.levelSampleCount() >= 3; }));

    rig.vm.pauseLiveInterpretation();
    EXPECT_TRUE(rig.vm.isLivePaused());
    EXPECT_TRUE(rig.vm.isLiveInterpreting());
    EXPECT_EQ(rig.vm.statusText(), u"已暂停"_s);
    EXPECT_EQ(rig.vm.inputLevel(), 0.0);
    EXPECT_FALSE(rig.vm.durationTask().isActive());
    EXPECT_EQ(rig.count(u"暂停同声传译"_s), 1);
    ASSERT_TRUE(rig.pauseTailEnded());

    // The recorder's last chunk is kept for the merge; the connection and the source stream are gone.
    EXPECT_FALSE(rig.vm.microphoneRecorder().isRunning());
    ASSERT_EQ(rig.vm.activeLiveChunkURLs().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(rig.vm.activeLiveChunkURLs()[0]));
    EXPECT_TRUE(rig.vm.realtimeClients().empty());
    EXPECT_TRUE(rig.vm.openAISourceClients().empty());
    ASSERT_TRUE(rig.harness.realtime.waitForDisconnect(firstTranslation));
    ASSERT_TRUE(rig.harness.realtime.waitForDisconnect(firstSource));
    EXPECT_EQ(support::LiveSessionHarness::messagesOfType(rig.harness.realtime.connection(firstTranslation),
                                                          u"session.close"_s)
                  .size(),
              1u);
    EXPECT_EQ(rig.harness.realtime.connection(firstSource).clientCloseCode, QWebSocketProtocol::CloseCodeNormal);
    EXPECT_GT(rig.entry().duration, 0.0);
    EXPECT_GT(rig.entry().levelSampleCount, 0);
    EXPECT_EQ(rig.entry().status, RecordingStatus::recording);
    EXPECT_EQ(rig.vm.activeRecordingID(), rig.id);

    rig.vm.resumeLiveInterpretation();
    EXPECT_FALSE(rig.vm.isLivePaused());
    EXPECT_TRUE(rig.vm.isStartingSession());
    EXPECT_EQ(rig.vm.statusText(), u"正在继续…"_s);
    EXPECT_EQ(rig.count(u"继续同声传译"_s), 1);
    ASSERT_TRUE(rig.settled());
    EXPECT_FALSE(rig.vm.isStartingSession());
    EXPECT_TRUE(rig.vm.isLiveInterpreting());
    EXPECT_FALSE(rig.vm.lastError());
    EXPECT_TRUE(rig.vm.microphoneRecorder().isRunning());
    EXPECT_EQ(rig.translationSockets().size(), 2u);
    EXPECT_EQ(rig.transcriptionSockets().size(), 2u);
    EXPECT_EQ(rig.vm.realtimeClients().size(), 1u);
    EXPECT_EQ(rig.vm.activeRecordingID(), rig.id);
    EXPECT_EQ(rig.vm.journal(), journal);
    EXPECT_EQ(rig.entry().replayStartupDuration, startup);
    EXPECT_EQ(rig.vm.activeLiveChunkURLs().size(), 1);
    QString heard;
    for (const Sentence& sentence : rig.vm.liveTranscript()->snapshot().sentences) {
        heard += sentence.text;
    }
    EXPECT_TRUE(heard.contains(u"休憩の前の話"_s)) << heard.toStdString();
    EXPECT_EQ(rig.vm.activeRecordingStartedAt(), startedAt);
    ASSERT_TRUE(support::waitUntil([&] { return rig.vm.activeSessionDuration() > 0; }));
    EXPECT_NEAR(rig.vm.activeSessionDuration(), rig.harness.fixture.clock.now().secondsSince(startedAt), 0.6);
}

// A resume pressed while the pause's closing steps still run opens nothing before they end.
TEST(LiveEnginePauseTest, AResumeDuringThePauseTailWaitsForIt)
{
    PauseRig rig;
    SKIP_WITHOUT_OWN_SOUND(rig);
    ASSERT_TRUE(rig.start(AudioCaptureMode::microphone, false));
    rig.pump.reset(); // the clock moves by hand: the drain below waits on it
    rig.vm.setLastDeltaAt(rig.harness.fixture.clock.now());
    const int handshakes = rig.harness.realtime.handshakeCount();

    rig.vm.pauseLiveInterpretation();
    ASSERT_TRUE(support::waitUntil([&] { return !rig.vm.microphoneRecorder().isRunning(); }));
    ASSERT_TRUE(rig.vm.pauseTail());
    rig.vm.resumeLiveInterpretation();
    EXPECT_TRUE(rig.vm.isStartingSession());
    support::runQueuedCalls();
    EXPECT_EQ(rig.harness.realtime.handshakeCount(), handshakes);
    EXPECT_FALSE(rig.vm.microphoneRecorder().isRunning());

    rig.pump = std::make_unique<support::ClockPump>(rig.harness.fixture.clock);
    ASSERT_TRUE(rig.settled());
    EXPECT_FALSE(rig.vm.pauseTail());
    EXPECT_TRUE(rig.vm.isLiveInterpreting());
    EXPECT_FALSE(rig.vm.isLivePaused());
    EXPECT_GT(rig.harness.realtime.handshakeCount(), handshakes);
    EXPECT_TRUE(rig.vm.microphoneRecorder().isRunning());
}

// A resume the service refuses leaves the session paused with the reason; the next one works.
TEST(LiveEnginePauseTest, AFailedResumeStaysPausedAndTheNextResumeWorks)
{
    PauseRig rig;
    SKIP_WITHOUT_OWN_SOUND(rig);
    ASSERT_TRUE(rig.start(AudioCaptureMode::microphone, false));
    rig.vm.pauseLiveInterpretation();
    ASSERT_TRUE(rig.pauseTailEnded());
    ASSERT_TRUE(support::waitUntil([&] { return rig.harness.realtime.openConnectionCount() == 0; }));

    rig.harness.realtime.refuseHandshakes({translationPath, {}, rig.harness.realtime.handshakeCount()});
    rig.vm.resumeLiveInterpretation();
    ASSERT_TRUE(rig.settled());
    EXPECT_TRUE(rig.vm.isLiveInterpreting());
    EXPECT_TRUE(rig.vm.isLivePaused());
    EXPECT_EQ(rig.vm.statusText(), u"已暂停"_s);
    const auto failed = support::debugEntries(rig.vm, u"live_resume_failed"_s);
    ASSERT_EQ(failed.size(), 1u);
    // The debug entry holds the user's text on its first line, then the socket's own words.
    EXPECT_EQ(rig.vm.lastError(),
              u"继续失败："_s + failed[0].details.section(u'\n', 0, 0) + u"。仍处于暂停，可以再试或停止。"_s);
    EXPECT_FALSE(rig.vm.microphoneRecorder().isRunning());
    ASSERT_TRUE(support::waitUntil([&] { return rig.harness.realtime.openConnectionCount() == 0; }));

    rig.vm.resumeLiveInterpretation();
    EXPECT_FALSE(rig.vm.lastError());
    ASSERT_TRUE(rig.settled());
    EXPECT_FALSE(rig.vm.isLivePaused());
    EXPECT_EQ(rig.vm.statusText(), u"实时同传中"_s);
    EXPECT_EQ(rig.vm.realtimeClients().size(), 1u);
    EXPECT_TRUE(rig.vm.microphoneRecorder().isRunning());
    EXPECT_EQ(rig.harness.realtime.openConnectionCount(), 2);
}

// The channels follow the capture setting at each resume; the captions keep their channel labels
// once they have shown two channels.
TEST(LiveEnginePauseTest, AResumeAfterSwitchingToTheMicrophoneConnectsOneChannelAndKeepsTheLabels)
{
    PauseRig rig;
    SKIP_WITHOUT_OWN_SOUND(rig);
    ASSERT_TRUE(rig.start(AudioCaptureMode::mixed, true));
    EXPECT_EQ(rig.vm.activeChannels(), (std::vector<CaptureChannel>{system, microphone}));
    EXPECT_TRUE(rig.vm.liveTranscript()->labelsChannels());
    rig.vm.pauseLiveInterpretation();
    ASSERT_TRUE(rig.pauseTailEnded());
    const auto before = rig.translationSockets().size();

    rig.vm.live().setCaptureSources(false, true);
    rig.vm.resumeLiveInterpretation();
    ASSERT_TRUE(rig.settled());
    EXPECT_FALSE(rig.vm.isLivePaused());
    EXPECT_EQ(rig.vm.activeChannels(), std::vector<CaptureChannel>{microphone});
    EXPECT_EQ(rig.translationSockets().size(), before + 1);
    EXPECT_EQ(rig.vm.realtimeClients().size(), 1u);
    EXPECT_TRUE(rig.vm.liveTranscript()->labelsChannels());
    EXPECT_TRUE(rig.vm.microphoneRecorder().isRunning());
}

// A pause, a resume and a stop through the buttons end in one saved recording holding the audio
// of both stretches.
TEST(LiveEnginePauseTest, PauseResumeAndStopEndInOneSavedRecording)
{
    PauseRig rig;
    SKIP_WITHOUT_OWN_SOUND(rig);
    ASSERT_TRUE(rig.start(AudioCaptureMode::microphone, false));
    ASSERT_TRUE(support::waitUntil([&] { return rig.vm.levelSampleCount() >= 3; }));
    rig.vm.pauseLiveInterpretation();
    ASSERT_TRUE(rig.pauseTailEnded());
    rig.vm.resumeLiveInterpretation();
    ASSERT_TRUE(rig.settled());
    ASSERT_TRUE(support::waitUntil([&] { return rig.vm.levelSampleCount() >= 3; }));

    rig.vm.toggleSession();
    EXPECT_FALSE(rig.vm.isLiveInterpreting());
    ASSERT_TRUE(support::waitUntil([&] { return !rig.vm.activeRecordingID(); }));
    EXPECT_EQ(rig.vm.statusText(), u"同声传译已保存到历史"_s);
    EXPECT_TRUE(rig.vm.activeLiveChunkURLs().isEmpty());
    ASSERT_TRUE(rig.entry().relativeAudioPath);
    EXPECT_TRUE(QFileInfo::exists(rig.harness.fixture.supportPath(*rig.entry().relativeAudioPath)));
    EXPECT_TRUE(rig.entry().replayStopRequestedAt);
    ASSERT_TRUE(support::waitUntil([&] { return rig.harness.realtime.openConnectionCount() == 0; }));
    EXPECT_EQ(rig.count(u"停止同声传译"_s), 1);

    // The button starts the next session.
    rig.vm.toggleSession();
    EXPECT_TRUE(rig.vm.activeRecordingID());
    EXPECT_NE(rig.vm.activeRecordingID(), rig.id);
    ASSERT_TRUE(rig.settled());
    EXPECT_TRUE(rig.vm.isLiveInterpreting());
}

// The session button alone: each kind of session stops, and the button starts a new one after it.
TEST(LiveEnginePauseTest, TheSessionButtonStopsEachKindOfSessionAndStartsTheNextOne)
{
    struct Case {
        const char* name;
        AppMode mode;
        CoachSetup::Mode coach;
    };
    const Case cases[] = {
        {"record", AppMode::record, CoachSetup::Mode::automatic},
        {"interpret", AppMode::interpret, CoachSetup::Mode::automatic},
        {"assist", AppMode::assist, CoachSetup::Mode::automatic},
        {"coach push-to-talk", AppMode::coach, CoachSetup::Mode::manual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PauseRig rig;
        SKIP_WITHOUT_OWN_SOUND(rig);
        rig.vm.editSettings([&](TranslatorSettings& settings) {
            settings.captureMode = AudioCaptureMode::microphone;
            settings.coach.mode = c.coach;
        });
        rig.vm.setMode(c.mode);
        rig.pump = std::make_unique<support::ClockPump>(rig.harness.fixture.clock);
        const auto idle = [&] {
            return !rig.vm.isSessionActive() && !rig.vm.activeRecordingID() && !rig.vm.isStartingSession()
                   && !rig.vm.isStoppingManualRecording() && !rig.vm.isTranscribingSelectedRecording();
        };
        std::optional<QUuid> previous;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "first session" : "the next session");
            rig.vm.toggleSession();
            ASSERT_TRUE(rig.settled());
            ASSERT_TRUE(rig.vm.isSessionActive());
            ASSERT_TRUE(rig.vm.activeRecordingID());
            EXPECT_NE(rig.vm.activeRecordingID(), previous);
            previous = rig.vm.activeRecordingID();
            // A push-to-talk practice records only while the learner holds the key.
            if (c.mode != AppMode::coach) {
                ASSERT_TRUE(support::waitUntil([&] { return rig.vm.levelSampleCount() >= 1; }));
            }

            rig.vm.toggleSession();
            ASSERT_TRUE(support::waitUntil(idle));
            EXPECT_FALSE(rig.vm.isLiveInterpreting());
            EXPECT_FALSE(rig.vm.isCoachSession());
            EXPECT_FALSE(rig.vm.isManualRecording());
        }
        EXPECT_EQ(rig.count(u"停止同声传译"_s),
                  c.mode == AppMode::interpret || c.mode == AppMode::assist ? 2 : 0);
    }
}

} // namespace
