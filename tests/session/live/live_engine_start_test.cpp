/*
 * Tests how a live interpretation session starts, fails to start, falls back to chunked
 * transcription and resumes, with a real view model and recorders against fake network services. A
 * rig bundles the harness, a sound server address and a clock pump. Tests configure it, prepare
 * any refusals, start the pump where recorders must run, trigger the start and wait for the
 * starting flag to clear. They then read the outcome from the view model's state, the debug log
 * and what the fake servers received. The settings and refusals have to be in place before the
 * start is triggered, and a start that has ended may still have failed, so success is checked
 * separately.
 */
#include "session/live/live_engine.h"

#include "audio/capture/audio_chunk_recorder.h"
#include "audio/capture/mixed_audio_chunk_recorder.h"
#include "base/uuid_text.h"
#include "clients/realtime/openai_realtime_translation_client.h"
#include "records/translator_error.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/live_session_harness.h"
#include "support/await_task.h"
#include "support/fake_openai_service.h"
#include "support/capture_channels.h"
#include "support/clock_pump.h"
#include "support/private_sound_server.h"
#include "support/scoped_environment.h"
#include "support/test_sound.h"
#include "support/trigger.h"
#include "support/wait.h"

#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace aurelin;
namespace support = aurelin::testing;
using Step = support::FakeWebSocketServer::Step;

namespace {

using aurelin::testing::system;
using aurelin::testing::microphone;

const QString translationPath = QStringLiteral("/v1/realtime/translations");
// The source stream is recognised by path and query together, and both have to be passed to
// sockets() or to the fake's script and refusal rules.
const QString transcriptionPath = QStringLiteral("/v1/realtime");
const QString transcriptionQuery = QStringLiteral("intent=transcription");
// The two kinds of socket name their audio messages differently: translation sockets use the
// "session." prefix and transcription sockets do not. Asking appended() for the wrong one would
// find no audio on a socket that did carry some.
const QString translationAppend = QStringLiteral("session.input_audio_buffer.append");
const QString transcriptionAppend = QStringLiteral("input_audio_buffer.append");

// A tone of this file's own; the sound server is the test's own as well.
constexpr double toneFrequency = 1000;
// Half a second of realtime PCM (24 kHz mono 16-bit).
constexpr qsizetype halfSecond = 24000;

// A view model on the live-session harness with, when asked for, a sound server of its own laid out
// like the shared test server, and a pump that moves the manual clock with real time while the
// recorders run.
class LiveStartRig {
public:
    // Members are built before this body runs, so the harness already exists when PULSE_SERVER is
    // set; only what reads the variable afterwards, such as a recorder started by a test, gets the
    // new address. If the server does not run, the environment stays untouched and hasSound() is
    // false, which lets a test skip before it records anything.
    explicit LiveStartRig(bool ownSoundServer = true)
    {
        if (ownSoundServer) {
            sound = support::PrivateSoundServer::withTestLayout();
            if (sound->isRunning()) {
                address = std::make_unique<support::ScopedEnvironment>("PULSE_SERVER", sound->address());
            }
        }
    }
    // A server that does not exist: every recorder start fails at once.
    struct Unreachable {};
    // Here the address is set in the initialiser list, ahead of the harness. No sound server is
    // created, so hasSound() is false, and tests using this rig must not use the skip macro or
    // they would always skip.
    explicit LiveStartRig(Unreachable)
        : address(std::make_unique<support::ScopedEnvironment>("PULSE_SERVER", "unix:/nonexistent/aurelin-no-server"))
    {
    }
    // The recorder is stopped in the destructor body because the harness, the environment and the
    // sound server are all still alive there. With false, stopActiveRecorder() returns the path of
    // the last chunk to its caller instead of having it transcribed, so the file has to be deleted
    // here or it would be left on disk.
    ~LiveStartRig()
    {
        pump.reset();
        if (const std::optional<QString> last = support::awaitTask(vm.live().stopActiveRecorder(false))) {
            QFile::remove(*last);
        }
    }

    [[nodiscard]] bool hasSound() const { return sound && sound->isRunning(); }

    // Call this before the session is started. Tests that need further settings, such as a Gemini
    // model, edit them afterwards and so build on these values.
    void configure(AudioCaptureMode mode, bool separateChannels,
                   LiveInterpretationEngine engine = LiveInterpretationEngine::realtimeTranslation)
    {
        vm.editSettings([&](TranslatorSettings& settings) {
            settings.captureMode = mode;
            settings.separateChannels = separateChannels;
            settings.liveEngine = engine;
        });
    }
    void startPump() { pump = std::make_unique<support::ClockPump>(harness.fixture.clock); }

    // Waits for the start-up to end, whichever way.
    [[nodiscard]] bool settled(int timeoutMs = 30000)
    {
        // True means only that no start is under way. It is also true at once if none ever began,
        // so callers check isLiveInterpreting() or the recording's status next. False means the
        // timeout passed.
        return support::waitUntil([&] { return !vm.isStartingSession(); }, timeoutMs);
    }

    // The indices of the realtime fake's connections on the path (and query).
    [[nodiscard]] std::vector<int> sockets(const QString& path, const std::optional<QString>& query = std::nullopt)
    {
        return harness.realtime.connectionsTo(path, query);
    }
    [[nodiscard]] std::vector<int> translationSockets() { return sockets(translationPath); }
    [[nodiscard]] std::vector<int> transcriptionSockets() { return sockets(transcriptionPath, transcriptionQuery); }
    [[nodiscard]] std::vector<QByteArray> appended(int socket, const QString& type)
    {
        // The result keeps the appends apart, one element each in the order they were sent,
        // because one test compares the size of the first with the later ones. Join them to judge
        // the sound itself.
        return support::LiveSessionHarness::appendedAudio(harness.realtime.connection(socket), type);
    }

    [[nodiscard]] std::vector<DebugEvent> titled(const QString& title) const
    {
        return support::debugEntriesTitled(vm, title);
    }
    // Looks up by the entry's code, while titled() looks up by the title shown to the user.
    // Entries without a code of their own can only be found by title.
    [[nodiscard]] std::vector<DebugEvent> coded(const QString& code) const { return support::debugEntries(vm, code); }
    // The position of the newest entry with this code in the debug log (newest first); -1 when none.
    [[nodiscard]] int positionOf(const QString& code) const
    {
        // Because the newest entry comes first, a larger position means an earlier event: if a
        // failure is at 0 and the fallback at 1, the fallback was logged before the failure. Check
        // that the entry exists before comparing, since -1 would pass for the newest of all.
        const auto& events = vm.debugEvents();
        const auto found = std::find_if(events.begin(), events.end(), [&](const DebugEvent& event) { return event.code == code; });
        return found == events.end() ? -1 : int(found - events.begin());
    }
    [[nodiscard]] bool receivedTranscriptionRequest() const
    {
        // Looks at the plain HTTP fake, not the realtime one. A request here is a recorded chunk
        // sent for transcription, which sets the chunked engine apart from a source stream over a
        // socket.
        const auto& requests = harness.openai.requests();
        return std::any_of(requests.begin(), requests.end(), [](const support::FakeHttpServer::Request& request) {
            return request.path() == QByteArray("/v1/audio/transcriptions");
        });
    }

    // The order of the members matters, since they are destroyed from last to first: the pump goes
    // before the clock it moves, and the harness before the environment and the sound server its
    // recorders use. The reference vm is bound from harness, so it has to be declared after it.
    std::unique_ptr<support::PrivateSoundServer> sound;
    std::unique_ptr<support::ScopedEnvironment> address;
    support::LiveSessionHarness harness;
    TranslatorViewModel& vm = *harness.vm;
    std::unique_ptr<support::ClockPump> pump; // after the harness, whose clock it moves
};

// This has to be a macro, because GTEST_SKIP returns from the function it is written in, and from
// a helper it would leave only the helper. Inside a loop it ends the whole test, not just the
// current case.
#define SKIP_WITHOUT_OWN_SOUND(rig)                                                                                    \
    if (!(rig).hasSound())                                                                                             \
    GTEST_SKIP() << "cannot start a sound server of its own (pulseaudio) here"

TEST(LiveEngineStartTest, OneMicrophoneChannelGetsOneConnectionAndItsSourceStreamWithoutAGate)
{
    LiveStartRig rig;
    SKIP_WITHOUT_OWN_SOUND(rig);
    // Separate channels are asked for, but microphone capture has only one channel. The setting
    // therefore has no effect: the checks below expect one connection, no wake-up gate and no
    // channel labels.
    rig.configure(AudioCaptureMode::microphone, true);
    rig.startPump();
    rig.vm.toggleSession();
    // No event loop has run since the button press, so the recording's id and the starting state
    // must have been set within toggleSession() itself. Asserted, not merely expected, because the
    // next line dereferences it.
    ASSERT_TRUE(rig.vm.activeRecordingID());
    const QUuid id = *rig.vm.activeRecordingID();
    EXPECT_TRUE(rig.vm.isStartingSession());
    EXPECT_TRUE(rig.vm.isLiveOnAir(id));

    ASSERT_TRUE(rig.settled());
    EXPECT_TRUE(rig.vm.isLiveInterpreting());
    EXPECT_EQ(rig.vm.statusText(), QStringLiteral("实时同传中"));
    EXPECT_TRUE(rig.vm.microphoneRecorder().isRunning());
    EXPECT_EQ(rig.vm.activeChannels(), std::vector<CaptureChannel>{microphone});
    ASSERT_EQ(rig.translationSockets().size(), 1u);
    EXPECT_EQ(rig.transcriptionSockets().size(), 1u);
    ASSERT_EQ(rig.vm.realtimeClients().size(), 1u);
    // The single-client accessor gives a client only when there is exactly one connection to name.
    // With two channels it is null, as the next test checks.
    EXPECT_NE(rig.vm.realtimeClient(), nullptr);
    EXPECT_EQ(rig.vm.realtimeClient(), rig.vm.realtimeClients().at(microphone));
    EXPECT_TRUE(rig.vm.openAISourceClients().contains(microphone));
    EXPECT_TRUE(rig.vm.wakeups().empty());
    EXPECT_FALSE(rig.vm.liveTranscript()->labelsChannels());
    EXPECT_NE(rig.vm.journal(), nullptr);

    const auto begun = rig.titled(QStringLiteral("开始同声传译"));
    ASSERT_EQ(begun.size(), 1u);
    // The 0.8 seconds logged here is not the chunk length the recorder runs with under the
    // realtime engine; the fallback test below reads 12.0 from such a recorder.
    EXPECT_EQ(begun[0].details, QStringLiteral("id: ") + uuidText(id) + QStringLiteral(", engine: 实时同传, chunkSeconds: 0.8"));
    const auto started = rig.titled(QStringLiteral("同声传译已启动"));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].details, QStringLiteral("engine: 实时同传"));
    EXPECT_EQ(started[0].level, DebugEvent::Level::success);
    EXPECT_TRUE(rig.titled(QStringLiteral("两路都先接上，音频按需送")).empty());
    const RecordingEntry& entry = support::recordingWithID(rig.vm, id);
    ASSERT_TRUE(entry.replayStartupDuration);
    // Zero is allowed because the time comes from a manual clock, which may not have been moved
    // between the two readings.
    EXPECT_GE(*entry.replayStartupDuration, 0.0);
}

TEST(LiveEngineStartTest, SeparatedChannelsOpenTwoConnectionsAndOnlyTheChannelThatHearsSoundSendsIt)
{
    LiveStartRig rig;
    SKIP_WITHOUT_OWN_SOUND(rig);
    rig.configure(AudioCaptureMode::mixed, true);
    // The transcription fake holds back its confirmation until the test gives it.
    rig.harness.realtime.setScript({transcriptionPath, transcriptionQuery, {}}, {Step::waitFor(QStringLiteral("session.update"))});
    rig.startPump();
    rig.vm.toggleSession();
    ASSERT_TRUE(rig.vm.activeRecordingID());
    const QUuid id = *rig.vm.activeRecordingID();
    // Listed, selected and written before any connection opens.
    EXPECT_EQ(rig.vm.recordings().front().id, id);
    EXPECT_EQ(rig.vm.selectedRecordingID(), id);
    EXPECT_EQ(rig.harness.realtime.handshakeCount(), 0);
    // The library writes in the background, so without this wait the file might be read before the
    // new entry is in it.
    rig.vm.recordingsLibrary().waitForPendingWrites();
    EXPECT_TRUE(rig.harness.fixture.supportFile(QStringLiteral("recordings.json")).contains(uuidText(id).toUtf8()));

    // Two source sockets mean the start-up has passed its translation connections, so those can be
    // counted right away without a wait of their own.
    ASSERT_TRUE(support::waitUntil([&] { return rig.transcriptionSockets().size() == 2; }));
    EXPECT_TRUE(rig.vm.isLiveOnAir(id));
    EXPECT_TRUE(rig.vm.isStartingSession());
    const std::vector<int> translations = rig.translationSockets();
    ASSERT_EQ(translations.size(), 2u);
    for (const int socket : translations) {
        const auto updates = support::LiveSessionHarness::messagesOfType(rig.harness.realtime.connection(socket),
                                                                         QStringLiteral("session.update"));
        ASSERT_EQ(updates.size(), 1u);
        const QString update = QString::fromUtf8(QJsonDocument(updates[0]).toJson(QJsonDocument::Compact));
        EXPECT_TRUE(update.contains(QStringLiteral("\"zh\""))) << update.toStdString();
        // The translation sessions must not ask for a transcript of the source as well, since the
        // separate source streams supply it.
        EXPECT_FALSE(update.contains(QStringLiteral("transcription"))) << update.toStdString();
    }
    // One gate for each channel. A gate holds back its channel's audio until it hears sound, so
    // both connections can be open while only one is sent anything.
    ASSERT_EQ(rig.vm.wakeups().size(), 2u);
    EXPECT_TRUE(rig.vm.liveTranscript()->labelsChannels());

    // Sound on the speaker sink wakes the computer's channel, whose audio waits for its source stream.
    support::TonePlayer tone(support::speakerSink, toneFrequency, 0.1, 20);
    // Waiting for at least 24000 bytes, half a second, fixes the least size of the first append:
    // what is held now is released in one piece later, which is the size checked near the end.
    ASSERT_TRUE(support::waitUntil(
        [&] {
            const auto held = rig.vm.pendingPCM().find(system);
            return held != rig.vm.pendingPCM().end() && held->second.size() >= halfSecond;
        }));
    EXPECT_FALSE(rig.vm.wakeups().at(microphone).isAwake);
    EXPECT_FALSE(rig.vm.pendingPCM().contains(microphone));
    // Both streams have to be confirmed, the silent microphone's too, because the start-up waits
    // for each channel and not just for the one that heard something.
    for (const int socket : rig.transcriptionSockets()) {
        rig.harness.realtime.sendText(socket, QStringLiteral(R"({"type":"session.updated"})"));
    }
    ASSERT_TRUE(rig.settled());
    EXPECT_TRUE(rig.vm.isLiveInterpreting());
    // Two clients leave no single one to return, so this is null although the session is live.
    // Code that handles channels has to go through realtimeClients().
    EXPECT_EQ(rig.vm.realtimeClient(), nullptr);
    EXPECT_EQ(rig.vm.realtimeClients().size(), 2u);
    EXPECT_EQ(rig.vm.openAISourceClients().size(), 2u);
    EXPECT_EQ(rig.titled(QStringLiteral("两路都先接上，音频按需送")).size(), 1u);
    const auto separated = rig.titled(QStringLiteral("分路识别已启用"));
    ASSERT_EQ(separated.size(), 1u);
    EXPECT_EQ(separated[0].details, QStringLiteral("电脑声音与现场麦克风各自识别"));
    const auto started = rig.titled(QStringLiteral("同声传译已启动"));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].details, QStringLiteral("engine: 实时同传"));
    EXPECT_TRUE(support::recordingWithID(rig.vm, id).replayStartupDuration);
    EXPECT_FALSE(rig.vm.isStartingSession());

    // One translation and one transcription socket carry the tone, the held audio first as one
    // larger append; the other channel's sockets carry nothing.
    const auto carrying = [&](const std::vector<int>& sockets, const QString& type) {
        std::vector<int> found;
        for (const int socket : sockets) {
            if (!rig.appended(socket, type).empty()) {
                found.push_back(socket);
            }
        }
        return found;
    };
    // The tone is judged over all of a socket's audio: the gate's release starts with the quiet
    // stretch it held before the sound came.
    const auto toneOf = [&](int socket, const QString& type) {
        QByteArray all;
        for (const QByteArray& part : rig.appended(socket, type)) {
            all += part;
        }
        // The 24000 here is the sample rate in hertz. It equals halfSecond only because half a
        // second of 16-bit samples takes as many bytes as a second has samples.
        return support::bestToneAmplitude(support::floatsOfRealtimePcm(all), 24000, toneFrequency);
    };
    ASSERT_TRUE(support::waitUntil(
        [&] {
            const auto translation = carrying(translations, translationAppend);
            const auto source = carrying(rig.transcriptionSockets(), transcriptionAppend);
            // More than two appends are required so that the comparison below has later ones to
            // set against the first. The size checks come first and keep the index [0] from being
            // used on an empty list.
            return translation.size() == 1 && source.size() == 1 && rig.appended(translation[0], translationAppend).size() > 2
                   && rig.appended(source[0], transcriptionAppend).size() > 2 && toneOf(translation[0], translationAppend) > 0.03
                   && toneOf(source[0], transcriptionAppend) > 0.03;
        }));
    // Each pair joins a socket with the message type used on it, so the same checks run on the
    // translation and on the source stream.
    for (const auto& [socket, type] : {std::pair{carrying(translations, translationAppend)[0], translationAppend},
                                       std::pair{carrying(rig.transcriptionSockets(), transcriptionAppend)[0], transcriptionAppend}}) {
        SCOPED_TRACE(type.toStdString());
        const std::vector<QByteArray> audio = rig.appended(socket, type);
        // The first append holds everything gathered before the confirmation, at least 24000
        // bytes. The later ones are single live pieces and must be smaller; one of equal size
        // would mean held audio had been sent again or in parts.
        EXPECT_GE(audio.front().size(), halfSecond);
        for (std::size_t i = 1; i < audio.size(); ++i) {
            EXPECT_LT(audio[i].size(), audio.front().size());
        }
    }
    // Counted again after the wait, to show that the other channel's sockets still carry nothing
    // now that audio is flowing.
    EXPECT_EQ(carrying(translations, translationAppend).size(), 1u);
    EXPECT_EQ(carrying(rig.transcriptionSockets(), transcriptionAppend).size(), 1u);
    EXPECT_TRUE(rig.vm.wakeups().at(system).isAwake);
    EXPECT_FALSE(rig.vm.wakeups().at(microphone).isAwake);
}

TEST(LiveEngineStartTest, CoachModeRecordsTheMicrophoneWhileTheChannelsFollowTheSetting)
{
    LiveStartRig rig;
    SKIP_WITHOUT_OWN_SOUND(rig);
    rig.configure(AudioCaptureMode::mixed, false);
    // Coach mode overrides the recorder but not the channel list. With mixed capture and no
    // separation the list is {system}, so the microphone's audio travels under the system label.
    rig.vm.setMode(AppMode::coach);
    rig.startPump();
    rig.vm.live().startLiveInterpretation();
    ASSERT_TRUE(rig.settled());
    ASSERT_TRUE(rig.vm.isLiveInterpreting());
    EXPECT_TRUE(rig.vm.microphoneRecorder().isRunning());
    EXPECT_FALSE(rig.vm.mixedRecorder().isRunning());
    EXPECT_EQ(rig.vm.activeChannels(), std::vector<CaptureChannel>{system});
    EXPECT_EQ(rig.translationSockets().size(), 1u);
    EXPECT_EQ(support::recordingWithID(rig.vm, *rig.vm.activeRecordingID()).mode, SessionLabel::coach);

    // The microphone's sound reaches the one connection, labelled as it may be.
    support::TonePlayer tone(support::microphoneSink, toneFrequency, 0.1, 20);
    const int socket = rig.translationSockets().front();
    ASSERT_TRUE(support::waitUntil(
        [&] {
            QByteArray all;
            for (const QByteArray& part : rig.appended(socket, translationAppend)) {
                all += part;
            }
            // Only the last 24000 bytes are judged. Without a gate the stream also carries the
            // quiet from before the tone, and averaging over all of it would weaken the tone's
            // measured amplitude. The size check ensures there is a full half second to take.
            return all.size() >= halfSecond
                   && support::bestToneAmplitude(support::floatsOfRealtimePcm(all.right(halfSecond)), 24000, toneFrequency) > 0.03;
        }));
}

TEST(LiveEngineStartTest, AGeminiTranscriptionModelOpensTheSourceStreamOnGeminiLive)
{
    LiveStartRig rig;
    SKIP_WITHOUT_OWN_SOUND(rig);
    rig.configure(AudioCaptureMode::microphone, false);
    rig.vm.editSettings([&](TranslatorSettings& settings) {
        settings.geminiAPIKey = rig.harness.gemini.apiKey();
        // Overrides are stored per mode and then per job, so the model has to be entered under the
        // mode that is active when the session starts. An entry under another mode would leave the
        // source stream on OpenAI.
        settings.models.overrides[toRaw(settings.activeMode)].insert(toRaw(ModelJob::realtimeTranscribe),
                                                                     QStringLiteral("gemini-2.5-flash-live"));
    });
    rig.startPump();
    rig.vm.toggleSession();
    ASSERT_TRUE(rig.settled());
    ASSERT_TRUE(rig.vm.isLiveInterpreting());
    EXPECT_EQ(rig.harness.gemini.live().connectionCount(), 1);
    EXPECT_TRUE(rig.vm.geminiSourceClients().contains(microphone));
    EXPECT_TRUE(rig.transcriptionSockets().empty());
    // Only the source stream moves to Gemini; the translation connection stays on the OpenAI fake.
    EXPECT_EQ(rig.translationSockets().size(), 1u);
}

TEST(LiveEngineStartTest, TheChunkedEngineOpensNoConnectionAndTranscribesItsChunks)
{
    LiveStartRig rig;
    SKIP_WITHOUT_OWN_SOUND(rig);
    rig.configure(AudioCaptureMode::microphone, false, LiveInterpretationEngine::chunkedFallback);
    rig.startPump();
    rig.vm.toggleSession();
    ASSERT_TRUE(rig.settled());
    ASSERT_TRUE(rig.vm.isLiveInterpreting());
    EXPECT_EQ(rig.vm.statusText(), QStringLiteral("切片同传中"));
    const auto started = rig.titled(QStringLiteral("同声传译已启动"));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].details, QStringLiteral("engine: 兼容切片"));
    // The chunked engine cuts at the configured 0.8 seconds, since each chunk is what gets
    // transcribed. Compare the 12.0 of a recorder started for the realtime engine.
    EXPECT_EQ(rig.vm.live().recorderChunkSeconds(), 0.8);
    ASSERT_TRUE(support::waitUntil([&] { return rig.receivedTranscriptionRequest(); }));
    // Checked after a chunk has already been transcribed, when a connection opened during the
    // start would have shown up.
    EXPECT_EQ(rig.harness.realtime.handshakeCount(), 0);
    EXPECT_TRUE(support::recordingWithID(rig.vm, *rig.vm.activeRecordingID()).replayStartupDuration);
}

TEST(LiveEngineStartTest, ABusyOrKeylessViewModelStartsNothing)
{
    // Each case puts the view model in one state that must block a start. throughTheButton chooses
    // between toggleSession() and a direct call to the engine, and an empty lastError means the
    // start is refused without telling the user anything.
    struct Case {
        const char* name;
        std::function<void(LiveStartRig&)> arrange;
        bool throughTheButton;
        std::optional<QString> lastError;
    };
    const std::vector<Case> cases{
        {"no key", [](LiveStartRig& rig) { rig.vm.editSettings([](TranslatorSettings& s) { s.apiKey.clear(); }); }, true,
         TranslatorError::missingAPIKey().errorDescription()},
        {"a stopped recording still finishing", [](LiveStartRig& rig) { rig.vm.setActiveRecordingID(QUuid::createUuid()); },
         true, std::nullopt},
        {"a manual recording runs", [](LiveStartRig& rig) { rig.vm.setIsManualRecording(true); }, false, std::nullopt},
        {"a manual recording is being saved", [](LiveStartRig& rig) { rig.vm.setIsStoppingManualRecording(true); }, true,
         std::nullopt},
        {"a recording is being transcribed", [](LiveStartRig& rig) { rig.vm.setIsTranscribingSelectedRecording(true); },
         true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case keeps one blocking state from leaking into the next. With no
        // sound server to reach, these cases also run on machines without pulseaudio.
        LiveStartRig rig(LiveStartRig::Unreachable{});
        c.arrange(rig);
        const std::size_t before = rig.vm.recordings().size();
        if (c.throughTheButton) {
            rig.vm.toggleSession();
        } else {
            rig.vm.live().startLiveInterpretation();
        }
        // A start that slipped through might only be queued at this point. Running the queued
        // calls gives it the chance to show itself before the checks that nothing happened.
        support::runQueuedCalls();
        EXPECT_EQ(rig.vm.recordings().size(), before);
        EXPECT_EQ(rig.vm.lastError(), c.lastError);
        EXPECT_FALSE(rig.vm.isStartingSession());
        EXPECT_TRUE(rig.titled(QStringLiteral("开始同声传译")).empty());
    }

    // A second press while the first start is being built changes nothing.
    LiveStartRig rig(LiveStartRig::Unreachable{});
    rig.vm.toggleSession();
    ASSERT_TRUE(rig.vm.isStartingSession());
    rig.vm.toggleSession();
    ASSERT_TRUE(rig.settled());
    // The failed recording stays in the list, so exactly one entry shows that the first press made
    // it and the second added none.
    EXPECT_EQ(rig.vm.recordings().size(), 1u);
    EXPECT_EQ(rig.titled(QStringLiteral("开始同声传译")).size(), 1u);
}

TEST(LiveEngineStartTest, AnUnreachableSoundServerFailsTheRecordingAfterAFallbackOnlyForTheRealtimeEngine)
{
    // The same failure is run through both engines. The chunked one has nothing to fall back to
    // and fails directly; the realtime one first logs a switch to chunks, whose recorder then
    // fails as well.
    for (const LiveInterpretationEngine engine :
         {LiveInterpretationEngine::chunkedFallback, LiveInterpretationEngine::realtimeTranslation}) {
        SCOPED_TRACE(toRaw(engine).toStdString());
        LiveStartRig rig(LiveStartRig::Unreachable{});
        rig.configure(AudioCaptureMode::microphone, false, engine);
        rig.vm.toggleSession();
        ASSERT_TRUE(rig.vm.activeRecordingID());
        const QUuid id = *rig.vm.activeRecordingID();
        ASSERT_TRUE(rig.settled());
        const RecordingEntry& entry = support::recordingWithID(rig.vm, id);
        EXPECT_EQ(entry.status, RecordingStatus::failed);
        EXPECT_TRUE(entry.errorMessage);
        EXPECT_FALSE(entry.replayStartupDuration);
        EXPECT_EQ(rig.vm.statusText(), QStringLiteral("处理失败"));
        EXPECT_EQ(rig.vm.lastError(), entry.errorMessage);
        EXPECT_FALSE(rig.vm.isLiveInterpreting());
        EXPECT_FALSE(rig.vm.activeRecordingID());
        // No handshake with the realtime engine either: the recorder is started before any
        // connection is opened, so its failure ends the attempt earlier.
        EXPECT_EQ(rig.harness.realtime.handshakeCount(), 0);
        const auto failed = rig.coded(QStringLiteral("live_start_failed"));
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].title, QStringLiteral("同声传译启动失败"));
        EXPECT_EQ(failed[0].level, DebugEvent::Level::error);
        if (engine == LiveInterpretationEngine::chunkedFallback) {
            EXPECT_TRUE(rig.coded(QStringLiteral("realtime_start_fallback")).empty());
        } else {
            ASSERT_EQ(rig.coded(QStringLiteral("realtime_start_fallback")).size(), 1u);
            // The log is newest first, so the greater position is the older entry: the fallback
            // was logged before the final failure.
            EXPECT_GT(rig.positionOf(QStringLiteral("realtime_start_fallback")),
                      rig.positionOf(QStringLiteral("live_start_failed")));
        }
    }
}

TEST(LiveEngineStartTest, AFailedConnectionOrSourceStreamFallsBackToChunksOnTheRunningRecorder)
{
    using support::FakeOpenAIService;
    struct Case {
        const char* name;
        std::function<void(LiveStartRig&)> refuse;
        QString cause;    // what the notice says the service refused
        QString words;    // what the service said, in the fallback's debug entry
    };
    const std::vector<Case> cases{
        // The second translation handshake: one channel's connection.
        {"a translation handshake refused",
         [](LiveStartRig& rig) {
             // Handshakes count from 0, so index 1 is the second translation connection and the
             // first one is accepted. The refusal text quotes the key on purpose, to show that the
             // log replaces it with ***.
             rig.harness.realtime.refuseHandshakes(
                 {translationPath, {}, 1},
                 FakeOpenAIService::upgradeRefusal(401, QStringLiteral("Incorrect API key provided: ") + rig.harness.openai.apiKey() + u'.',
                                                   QStringLiteral("invalid_request_error"), QStringLiteral("invalid_api_key")));
         },
         QStringLiteral("OpenAI 拒绝了连接：Key 未通过验证，请检查是否复制完整。"),
         QStringLiteral("HTTP 401\nIncorrect API key provided: ***.")},
        // Handshakes 0 and 1 are the translations, 2 the first source stream: every later
        // transcription handshake, each candidate of the other channel, is refused.
        {"one channel's source stream refused",
         [](LiveStartRig& rig) {
             rig.harness.realtime.refuseHandshakesFrom(
                 transcriptionPath, transcriptionQuery, 3,
                 FakeOpenAIService::upgradeRefusal(
                     429, QStringLiteral("You exceeded your current quota, please check your plan and billing details."),
                     QStringLiteral("insufficient_quota"), QStringLiteral("insufficient_quota")));
         },
         QStringLiteral("OpenAI 拒绝了连接：请求过于频繁或额度已用完，请稍后重试或检查账号额度。"),
         QStringLiteral("HTTP 429\nYou exceeded your current quota")},
        // Gemini Live takes the upgrade and closes the connection with a reason.
        {"the Gemini source stream refused",
         [](LiveStartRig& rig) {
             // Nothing is refused by script in this case: the fake turns down the key itself. It
             // runs after configure(), so the mode and channels set there remain.
             rig.vm.editSettings([](TranslatorSettings& settings) {
                 settings.geminiAPIKey = QStringLiteral("AIza-not-this-one");
                 settings.models.overrides[toRaw(settings.activeMode)].insert(toRaw(ModelJob::realtimeTranscribe),
                                                                              QStringLiteral("gemini-2.5-flash-live"));
             });
         },
         QStringLiteral("Gemini 断开了连接：Key 未通过验证，请检查是否复制完整。"),
         QStringLiteral("close 1007\nAPI key not valid.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveStartRig rig;
        SKIP_WITHOUT_OWN_SOUND(rig);
        rig.configure(AudioCaptureMode::mixed, true);
        // Must come before toggleSession(), because the refusals and settings have to be there
        // when the first connection is attempted.
        c.refuse(rig);
        rig.startPump();
        rig.vm.toggleSession();
        ASSERT_TRUE(rig.settled());

        const auto fallback = rig.coded(QStringLiteral("realtime_start_fallback"));
        ASSERT_EQ(fallback.size(), 1u);
        EXPECT_EQ(fallback[0].title, QStringLiteral("Realtime 不可用，切换兼容切片"));
        EXPECT_EQ(fallback[0].level, DebugEvent::Level::warning);
        EXPECT_EQ(fallback[0].category, DebugEvent::Category::openAI);
        // The user reads why the service refused; its own words stay in the debug log, the key masked.
        EXPECT_EQ(rig.vm.liveNotice(), QStringLiteral("Realtime 连接失败，已自动切换为切片模式（字幕延迟会略高）。") + c.cause);
        EXPECT_FALSE(rig.vm.liveNotice()->contains(u"HTTP"));
        EXPECT_TRUE(fallback[0].details.contains(c.words)) << qPrintable(fallback[0].details);
        for (const auto& record : rig.vm.debugEvents()) {
            // Goes through the whole log and not just the fallback entry, since the key could also
            // leak through an entry written on the way.
            EXPECT_FALSE(record.details.contains(rig.harness.openai.apiKey())) << qPrintable(record.title);
        }
        EXPECT_EQ(rig.titled(QStringLiteral("兼容切片同传已启动")).size(), 1u);
        EXPECT_TRUE(rig.titled(QStringLiteral("同声传译已启动")).empty());
        EXPECT_EQ(rig.vm.statusText(), QStringLiteral("切片同传中"));
        EXPECT_TRUE(rig.vm.isLiveInterpreting());
        EXPECT_EQ(rig.vm.activeLiveEngine(), LiveInterpretationEngine::chunkedFallback);
        // The connections that succeeded are dropped too. One refused channel turns the whole
        // session to chunks, rather than leaving it half realtime.
        EXPECT_TRUE(rig.vm.realtimeClients().empty());
        EXPECT_EQ(rig.vm.realtimeClient(), nullptr);
        EXPECT_TRUE(rig.vm.openAISourceClients().empty());
        EXPECT_TRUE(rig.coded(QStringLiteral("live_start_failed")).empty());
        // Every socket that opened is closed, the accepted translations with 1001.
        ASSERT_TRUE(support::waitUntil([&] { return rig.harness.realtime.openConnectionCount() == 0; }));
        for (const int socket : rig.translationSockets()) {
            EXPECT_EQ(rig.harness.realtime.connection(socket).clientCloseCode, QWebSocketProtocol::CloseCodeGoingAway);
        }
        // The recorder started for the realtime engine goes on as it was: no second start.
        EXPECT_TRUE(rig.vm.mixedRecorder().isRunning());
        // The 12.0 seconds prove that the recorder was not restarted: a recorder started for the
        // chunked engine would have 0.8.
        EXPECT_EQ(rig.vm.live().recorderChunkSeconds(), 12.0);

        // No 12-second chunk has been completed yet, so nothing has been sent. This makes sure the
        // request awaited below comes from the chunk handed over by the stop.
        EXPECT_FALSE(rig.receivedTranscriptionRequest());
        // Its chunk arrives, here the last one its stop hands on once it holds some sound, and is
        // transcribed rather than kept for the merge.
        ASSERT_TRUE(support::waitUntil([&] { return rig.vm.levelSampleCount() >= 3; }));
        // True makes the stop pass its last chunk on to the session, where the destructor's false
        // only returns the path. That saves waiting for a full 12-second chunk.
        const std::optional<QString> last = support::awaitTask(rig.vm.live().stopActiveRecorder(true));
        ASSERT_TRUE(last);
        ASSERT_TRUE(support::waitUntil([&] { return rig.receivedTranscriptionRequest(); }));
        EXPECT_EQ(rig.vm.activeLiveChunkSequence(), 1);
        EXPECT_TRUE(support::recordingWithID(rig.vm, *rig.vm.activeRecordingID()).replayStartupDuration);
    }
}

// A resume runs the same start-up; one that fails returns to the pause with nothing left open.
TEST(LiveEngineStartTest, AFailedResumeWaitsForThePauseTailThenClosesWhatItOpenedAndStaysPaused)
{
    LiveStartRig rig;
    SKIP_WITHOUT_OWN_SOUND(rig);
    rig.configure(AudioCaptureMode::mixed, true);
    rig.startPump();
    rig.vm.toggleSession();
    ASSERT_TRUE(rig.settled());
    ASSERT_TRUE(rig.vm.isLiveInterpreting());
    const QUuid id = *rig.vm.activeRecordingID();
    // Kept from the first start, to be compared at the end: a resume, failed or not, must not
    // replace the start-up time already stored.
    const std::optional<double> startup = support::recordingWithID(rig.vm, id).replayStartupDuration;
    const std::shared_ptr<TranscriptJournal> journal = rig.vm.journal();

    // As a pause leaves the session: connections and source streams closed, the recorder stopped,
    // the pause's closing steps still running.
    LiveEngine::closeWithoutGoodbye(rig.vm.live().takeRealtimeClients());
    rig.vm.live().closeGeminiSources();
    // The stop returns the file without handing it on, so it is stored here by hand; otherwise the
    // audio recorded before the pause would not be kept with the session.
    if (const std::optional<QString> last = support::awaitTask(rig.vm.live().stopActiveRecorder(false))) {
        rig.vm.live().storeLiveAudioChunk(*last);
    }
    rig.vm.setIsLivePaused(true);
    // Waiting for zero now means that the same check at the end concerns only sockets the resume
    // opened.
    ASSERT_TRUE(support::waitUntil([&] { return rig.harness.realtime.openConnectionCount() == 0; }));
    support::Trigger tailEnds;
    // The pause's closing steps are replaced by a task that ends only when the trigger fires. The
    // task holds a copy, so firing the original has to release the copy too. This lets the test
    // look at the resume while it is still waiting.
    rig.vm.setPauseTail(startTask([tailEnds](CancelToken) -> QCoro::Task<> { co_await tailEnds; }));

    // The resume's translations come first, then one source stream opens and the other channel's
    // candidates are all refused.
    const int before = rig.harness.realtime.handshakeCount();
    // Handshakes are counted across the whole server. If the first start used four, numbers 4 and
    // 5 are the resume's translations, 6 is the first source stream, and everything for
    // transcription from 7 on, which is 4 + 3, is refused.
    rig.harness.realtime.refuseHandshakesFrom(transcriptionPath, transcriptionQuery, before + 3);
    // Set by hand because the start-up is called directly below. settled() would not tell the end
    // of this run apart from the flag alone, so the test also waits for a marker of its own.
    rig.vm.setIsStartingSession(true);
    bool ended = false;
    // The values are passed as parameters and not captured: a coroutine copies its parameters into
    // its own frame, while captures belong to the temporary lambda, which is gone after this
    // statement. The engine and the marker are passed by reference and pointer and must outlive
    // the task.
    auto resuming = [](LiveEngine& live, QUuid recordingID, bool* done) -> QCoro::Task<> {
        auto startup = live.runLiveStartup(recordingID, true);
        co_await std::move(startup);
        *done = true;
    }(rig.vm.live(), id, &ended);
    support::runQueuedCalls();
    // The resume has begun but must be waiting for the pause tail: no new handshake and no
    // recorder yet. Starting earlier would overlap with steps that are still closing the previous
    // stretch.
    EXPECT_EQ(rig.harness.realtime.handshakeCount(), before);
    EXPECT_FALSE(rig.vm.mixedRecorder().isRunning());
    tailEnds.fire();
    ASSERT_TRUE(support::waitUntil([&] { return ended; }));

    // Confirms that the resume failed because of the scripted refusal and not for some other
    // reason.
    EXPECT_GT(rig.harness.realtime.refusedCount(), 0);
    EXPECT_TRUE(rig.vm.isLiveInterpreting());
    EXPECT_TRUE(rig.vm.isLivePaused());
    EXPECT_FALSE(rig.vm.isStartingSession());
    EXPECT_EQ(rig.vm.statusText(), QStringLiteral("已暂停"));
    const auto failed = rig.coded(QStringLiteral("live_resume_failed"));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].title, QStringLiteral("继续同声传译失败"));
    EXPECT_EQ(failed[0].level, DebugEvent::Level::error);
    // The debug entry holds the user's text on its first line, then the socket's own words.
    EXPECT_EQ(rig.vm.lastError(), QStringLiteral("继续失败：") + failed[0].details.section(u'\n', 0, 0)
                                      + QStringLiteral("。仍处于暂停，可以再试或停止。"));
    // Unlike a first start, a failed resume does not switch to chunks. The session goes back to
    // its pause with the realtime engine still selected, so another try starts the same way.
    EXPECT_TRUE(rig.coded(QStringLiteral("realtime_start_fallback")).empty());
    EXPECT_EQ(rig.vm.activeLiveEngine(), LiveInterpretationEngine::realtimeTranslation);
    // Nothing stays open: the connections, the source stream that came up, the recorder.
    EXPECT_TRUE(rig.vm.realtimeClients().empty());
    EXPECT_TRUE(rig.vm.openAISourceClients().empty());
    EXPECT_FALSE(rig.vm.mixedRecorder().isRunning());
    // The client lists are empty at once, but the sockets close over the event loop, so the
    // server's count has to be waited for.
    ASSERT_TRUE(support::waitUntil([&] { return rig.harness.realtime.openConnectionCount() == 0; }));
    // The session keeps its recording, journal, labels and start-up time.
    EXPECT_EQ(rig.vm.activeRecordingID(), id);
    // Compares pointers: it has to be the same journal object, not a new one opened for the same
    // recording.
    EXPECT_EQ(rig.vm.journal(), journal);
    EXPECT_TRUE(rig.vm.liveTranscript()->labelsChannels());
    EXPECT_EQ(support::recordingWithID(rig.vm, id).replayStartupDuration, startup);
}

} // namespace
