/*
 * Tests a channel's source stream from start to close: which service and model it opens, what
 * happens when a connection is refused, garbled, silent or about to expire, and what the captions
 * fall back to meanwhile. The fixture opens a live session whose system channel already has its
 * translation connection; tests then start the stream, play the service through fake sockets and
 * read the results from the view model's clients, debug entries and transcript events. Restart
 * delays and delayed closes run on a manual clock, so they come due when a test advances it.
 * Scripts for later connections have to be set before the frame that triggers them.
 */
#include "session/live/live_engine.h"

#include "base/text.h"
#include "clients/transport_error.h"
#include "records/translator_error.h"
#include "session/live_session_harness.h"
#include "support/capture_channels.h"
#include "support/wait.h"
#include "transcript/transcript_event.h"

#include <QJsonArray>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

using Step = support::FakeWebSocketServer::Step;
using Kind = TranscriptEvent::Payload::Kind;
using aurelin::testing::system;

// Expected while source text has broken off and captions are built from translations; the
// garbled-text test also checks that it goes away again.
const QString outageNotice = QStringLiteral("原文识别中断了，先只显示中文。录音正常，结束后可以重新转写补回日文。");
const QString transcriptionAppend = QStringLiteral("input_audio_buffer.append");
const QString geminiModel = QStringLiteral("gemini-2.5-flash-live");
// With the third member left empty, a script set for this handshake applies to transcription
// connections in general. The refused-model test fills it with a connection number to script a
// single one.
const support::FakeWebSocketServer::Handshake transcriptionSockets{QStringLiteral("/v1/realtime"),
                                                          QStringLiteral("intent=transcription"), {}};
const QString geminiSetupComplete = QStringLiteral(R"({"setupComplete":{}})");

// A loud buffer of realtime PCM whose first sample tells it apart from the others.
QByteArray stamped(int sequence, qsizetype samples)
{
    QByteArray bytes(samples * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < samples; ++i) {
        qToLittleEndian<qint16>(i % 2 ? qint16(-8000) : qint16(8000), bytes.data() + 2 * i);
    }
    qToLittleEndian<qint16>(qint16(1000 + sequence), bytes.data());
    return bytes;
}

QString goAwayFrame(std::optional<QString> timeLeft)
{
    // Without a time the goAway object is still sent, but empty; the rotation test expects that to
    // be reported as unknown.
    QJsonObject goAway;
    if (timeLeft) {
        goAway.insert(QStringLiteral("timeLeft"), *timeLeft);
    }
    return support::realtimeFrame({{QStringLiteral("goAway"), goAway}});
}

QString geminiFrame(const char* key, const QString& text)
{
    // Nests the text under serverContent and the given key. The key decides how the engine takes
    // the words: inputTranscription is final text, interimInputTranscription is not filed.
    return support::realtimeFrame(
        {{QStringLiteral("serverContent"), QJsonObject{{QString::fromUtf8(key), QJsonObject{{QStringLiteral("text"), text}}}}}});
}

// The outcome of a source stream's start that runs while the test acts on its sockets.
struct PendingStart {
    // Set last, so once a test sees it true the error is final; an absent error then means the
    // start succeeded.
    bool done = false;
    std::optional<QString> error;
};

// The start is awaited here and not by the test, so an exception has to be caught and kept as
// text. Taking both arguments by value keeps them in the coroutine's frame after the caller has
// returned.
QCoro::Task<> runStart(QCoro::Task<> start, std::shared_ptr<PendingStart> outcome)
{
    try {
        co_await std::move(start);
    } catch (const std::exception& error) {
        outcome->error = ViewModelHelpers::describe(error);
    }
    outcome->done = true;
}

// A session on the realtime engine whose system channel has its translation connection; the
// tests open the channel's source stream as the start-up does.
class LiveEngineSourcesTest : public ::testing::Test {
protected:
    LiveEngineSourcesTest() : vm(*harness.vm), live(vm.live()), clock(harness.fixture.clock)
    {
        // The fake's own key is set so that a Gemini stream passes the key check; the session and
        // the translation connection come after the settings.
        vm.editSettings([&](TranslatorSettings& settings) {
            settings.geminiAPIKey = harness.gemini.apiKey();
            settings.repairSource = false;
        });
        recording = harness.beginLiveSession();
        // This takes the first connection of the realtime fake, one reason why transcription
        // connections are looked up by their query and not by a fixed position.
        harness.connectTranslation(system);
    }

    void useRealtimeTranscription(const QString& model, std::optional<QString> fileModel = std::nullopt)
    {
        // Overrides are kept per mode, so they go under the active one. The file model matters
        // here because it is the second candidate when the realtime model is refused.
        vm.editSettings([&](TranslatorSettings& settings) {
            auto& overrides = settings.models.overrides[toRaw(settings.activeMode)];
            overrides.insert(toRaw(ModelJob::realtimeTranscribe), model);
            if (fileModel) {
                overrides.insert(toRaw(ModelJob::fileTranscribe), *fileModel);
            }
        });
    }
    // The transcription connections of the fake, in order.
    [[nodiscard]] std::vector<int> sourceSockets()
    {
        // The values are indexes into the fake's full connection list, usable with connection(i)
        // and sendText; the size counts attempts, closed ones included.
        std::vector<int> sockets;
        for (int i = 0; i < harness.realtime.connectionCount(); ++i) {
            if (harness.realtime.connection(i).request.url().query() == u"intent=transcription") {
                sockets.push_back(i);
            }
        }
        return sockets;
    }
    [[nodiscard]] int openSourceSockets()
    {
        const std::vector<int> sockets = sourceSockets();
        return int(std::count_if(sockets.begin(), sockets.end(),
                                 [&](int i) { return !harness.realtime.connection(i).disconnected; }));
    }
    // Transcription connections from now on wait for the session update and confirm nothing.
    void holdTranscriptionSockets() { harness.realtime.setScript(transcriptionSockets, {Step::waitFor(QStringLiteral("session.update"))}); }
    void refuseTranscriptionSockets()
    {
        // The error comes in place of session.updated, so the start fails on this candidate and
        // goes on to the next, if there is one.
        harness.realtime.setScript(transcriptionSockets,
                                   {Step::waitFor(QStringLiteral("session.update")),
                                    Step::send(support::errorFrame(QStringLiteral("模型不可用")))});
    }
    // Completes by hand a start that the holding script left waiting, which lets a test act
    // between connecting and being ready.
    void confirm(int socket) { harness.realtime.sendText(socket, QStringLiteral(R"({"type":"session.updated"})")); }
    // Serves frames on a transcription connection and handles the events they give.
    void serveSource(int socket, const std::vector<QString>& frames, const std::function<bool()>& until)
    {
        for (const QString& frame : frames) {
            harness.realtime.sendText(socket, frame);
        }
        // The condition should come true through the last frame that matters, because nothing else
        // is waited for. Running the queued calls then lets work that was posted along the way
        // finish before the test checks it.
        EXPECT_TRUE(support::waitUntil(until));
        support::runQueuedCalls();
    }
    [[nodiscard]] std::shared_ptr<OpenAIRealtimeTranscriptionClient> openAISource() const
    {
        // Returns a share in the client, not a plain pointer. A test that keeps the old one keeps
        // it alive, so a new client cannot reuse its address and comparing the two is reliable.
        const auto found = vm.openAISourceClients().find(system);
        return found == vm.openAISourceClients().end() ? nullptr : found->second;
    }
    [[nodiscard]] std::shared_ptr<GeminiTranscriptionClient> geminiSource() const
    {
        const auto found = vm.geminiSourceClients().find(system);
        return found == vm.geminiSourceClients().end() ? nullptr : found->second;
    }
    [[nodiscard]] std::vector<DebugEvent> entries(const QString& code) const { return support::debugEntries(vm, code); }
    // The result points at the logged events and does not copy them, so read it before more events
    // are filed.
    [[nodiscard]] std::vector<const TranscriptEvent*> filed(Kind kind) const
    {
        std::vector<const TranscriptEvent*> found;
        for (const TranscriptEvent& event : vm.liveTranscript()->log().events) {
            if (event.payload.kind() == kind) {
                found.push_back(&event);
            }
        }
        return found;
    }
    [[nodiscard]] QStringList sourceDeltas() const
    {
        QStringList texts;
        for (const TranscriptEvent* event : filed(Kind::sourceDelta)) {
            texts << event->payload.as<TranscriptEvent::Payload::SourceDelta>()->text;
        }
        return texts;
    }
    [[nodiscard]] QStringList sentenceTexts()
    {
        QStringList texts;
        for (const Sentence& sentence : vm.liveTranscript()->snapshot().sentences) {
            texts << sentence.bestText();
        }
        return texts;
    }
    [[nodiscard]] QByteArray sourceAudio(int socket)
    {
        // Joined into one run of bytes, because held audio may be sent in other portions than it
        // was fed.
        QByteArray all;
        for (const QByteArray& audio :
             support::LiveSessionHarness::appendedAudio(harness.realtime.connection(socket), transcriptionAppend)) {
            all += audio;
        }
        return all;
    }
    [[nodiscard]] QJsonObject geminiRecognition(int socket)
    {
        // The setup is the first text on a Gemini connection; at(0) needs it to have arrived
        // already.
        const QString setup = harness.gemini.live().connection(socket).texts.at(0);
        return QJsonDocument::fromJson(setup.toUtf8())
            .object()
            .value(QStringLiteral("setup"))
            .toObject()
            .value(QStringLiteral("inputAudioTranscription"))
            .toObject();
    }
    void feed(const QByteArray& pcm) { harness.feed(system, pcm); }
    // Starts the channel's source stream without waiting for it.
    [[nodiscard]] std::shared_ptr<PendingStart> beginStart()
    {
        // The task returned by runStart is not kept: the start goes on while the event loop runs,
        // and the outcome is shared so that it lasts as long as either side needs it.
        auto outcome = std::make_shared<PendingStart>();
        runStart(harness.openSourceStream(*harness.vm, system, recording), outcome);
        return outcome;
    }

    // Comes first because the references below are bound to parts of it in the constructor's
    // initializer list.
    support::LiveSessionHarness harness;
    TranslatorViewModel& vm;
    LiveEngine& live;
    ManualClock& clock;
    QUuid recording;
};

// Each case gets a harness of its own instead of the fixture, so connection counts start from zero
// and no client of an earlier case is left over.
TEST(LiveEngineSourceChoiceTest, TheRealtimeTranscriptionModelChoosesTheServiceAndTheTurnLength)
{
    struct Case {
        QString chosen;
        QString opened;
        QString details; // of the connected entry; empty for Gemini
    };
    // The Gemini match ignores case, but the name is passed on as typed. gpt-realtime-whisper is
    // opened as gpt-transcribe with turns of up to 8 s, the preview model under its own name with
    // up to 4 s.
    const Case cases[] = {
        {QStringLiteral("GEMINI-2.5-Flash-Live"), QStringLiteral("models/GEMINI-2.5-Flash-Live"), {}},
        {QStringLiteral("gpt-realtime-whisper"), QStringLiteral("gpt-transcribe"),
         QStringLiteral("channel: system, model: gpt-transcribe, max turn: 8s")},
        {QStringLiteral("gpt-live-transcribe-preview"), QStringLiteral("gpt-live-transcribe-preview"),
         QStringLiteral("channel: system, model: gpt-live-transcribe-preview, max turn: 4s")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        support::LiveSessionHarness fresh;
        fresh.vm->editSettings([&](TranslatorSettings& settings) {
            settings.geminiAPIKey = fresh.gemini.apiKey();
            settings.models.overrides[toRaw(settings.activeMode)].insert(toRaw(ModelJob::realtimeTranscribe), c.chosen);
        });
        fresh.beginLiveSession();
        fresh.connectTranslation(system);
        // The helper gives the error text of a failed start, or nothing when the stream came up.
        ASSERT_EQ(fresh.startSourceStream(system), std::nullopt);
        const auto connected = support::debugEntries(*fresh.vm, QStringLiteral("independent_source_connected"));
        if (c.details.isEmpty()) {
            ASSERT_EQ(fresh.gemini.live().connectionCount(), 1);
            const QJsonObject setup = QJsonDocument::fromJson(fresh.gemini.live().connection(0).texts.at(0).toUtf8())
                                          .object()
                                          .value(QStringLiteral("setup"))
                                          .toObject();
            EXPECT_EQ(setup.value(QStringLiteral("model")).toString(), c.opened);
            EXPECT_TRUE(fresh.vm->geminiSourceClients().contains(system));
            EXPECT_TRUE(fresh.vm->openAISourceClients().empty());
            EXPECT_TRUE(connected.empty());
            continue;
        }
        EXPECT_EQ(fresh.gemini.live().connectionCount(), 0);
        ASSERT_EQ(fresh.realtime.connectionCount(), 2); // translation, then transcription
        const auto updates = support::LiveSessionHarness::messagesOfType(fresh.realtime.connection(1), QStringLiteral("session.update"));
        ASSERT_FALSE(updates.empty());
        // The closing quote is part of the match, so gpt-transcribe would not be found in a longer
        // name that begins the same way.
        EXPECT_TRUE(QString::fromUtf8(QJsonDocument(updates.front()).toJson(QJsonDocument::Compact))
                        .contains(QStringLiteral("\"model\":\"") + c.opened + u'"'));
        ASSERT_EQ(connected.size(), 1u);
        EXPECT_EQ(connected[0].title, QStringLiteral("独立实时原文已连接"));
        EXPECT_EQ(connected[0].details, c.details);
        EXPECT_EQ(connected[0].level, DebugEvent::Level::success);
        EXPECT_EQ(connected[0].category, DebugEvent::Category::transcription);
        EXPECT_TRUE(fresh.vm->openAISourceClients().contains(system));
    }
}

// Candidates are tried in order: the realtime model, then the file transcription model. A refusal
// writes a fallback entry naming the model that failed, even when no further candidate is left.
TEST_F(LiveEngineSourcesTest, ARefusedModelFallsBackToTheFileTranscriptionModelAndEqualModelsTryOnce)
{
    // The first transcription connection refuses; the next one is served as usual.
    harness.realtime.setScript({transcriptionSockets.path, transcriptionSockets.query, harness.realtime.connectionCount()},
                               {Step::waitFor(QStringLiteral("session.update")),
                                Step::send(support::errorFrame(QStringLiteral("模型不可用")))});
    useRealtimeTranscription(QStringLiteral("gpt-realtime-whisper"));
    ASSERT_EQ(harness.startSourceStream(system), std::nullopt);
    ASSERT_EQ(sourceSockets().size(), 2u);
    ASSERT_TRUE(harness.realtime.waitForDisconnect(sourceSockets()[0]));
    auto fallbacks = entries(QStringLiteral("independent_source_fallback"));
    ASSERT_EQ(fallbacks.size(), 1u);
    EXPECT_EQ(fallbacks[0].title, QStringLiteral("实时原文模型连接失败，尝试备用"));
    // Names gpt-transcribe, the model that was opened, not the gpt-realtime-whisper that was
    // chosen.
    EXPECT_EQ(fallbacks[0].details, QStringLiteral("model: gpt-transcribe, OpenAI API 错误：模型不可用"));
    EXPECT_EQ(fallbacks[0].level, DebugEvent::Level::warning);
    EXPECT_EQ(entries(QStringLiteral("independent_source_connected")).front().details,
              QStringLiteral("channel: system, model: gpt-4o-mini-transcribe, max turn: 8s"));
    EXPECT_TRUE(harness.realtime.connection(sourceSockets()[1]).texts.front().contains(QStringLiteral("gpt-4o-mini-transcribe")));
    ASSERT_NE(openAISource(), nullptr);

    // One model for both jobs: one attempt, its error thrown after one entry.
    live.closeGeminiSources();
    refuseTranscriptionSockets();
    useRealtimeTranscription(QStringLiteral("gpt-transcribe"), QStringLiteral("gpt-transcribe"));
    // The same name for both jobs is listed once, so there is one attempt, and its error becomes
    // the error of the start.
    EXPECT_EQ(LiveEngine::openAISourceCandidates(vm.settings()), QStringList{QStringLiteral("gpt-transcribe")});
    EXPECT_EQ(harness.startSourceStream(system), QStringLiteral("OpenAI API 错误：模型不可用"));
    // Two connections from the first start and one from this one; the fallback entries go from one
    // to two in the same way.
    EXPECT_EQ(sourceSockets().size(), 3u);
    fallbacks = entries(QStringLiteral("independent_source_fallback"));
    EXPECT_EQ(fallbacks.size(), 2u);
    EXPECT_EQ(openAISource(), nullptr);
    ASSERT_TRUE(support::waitUntil([&] { return openSourceSockets() == 0; }));
}

// Follows the audio across a restart. The old client stays in place until its successor is ready
// but gets no more audio; what is captured meanwhile is held and goes to the new stream ahead of
// live sound.
TEST_F(LiveEngineSourcesTest, GarbledTextRestartsTheStreamWhichGetsTheHeldAudioFirstAndRestoresTheCaptions)
{
    ASSERT_EQ(harness.startSourceStream(system), std::nullopt);
    const int first = sourceSockets().back();
    const auto firstClient = openAISource();
    feed(stamped(0, 4800)); // speech, so the channel's text counts as heard
    const QByteArray before = stamped(0, 4800);
    // Makes sure the old stream has its 9600 bytes before the restart, so the later check that it
    // got nothing more is exact.
    ASSERT_TRUE(support::waitUntil([&] { return sourceAudio(first) == before; }));

    // Has to be in place before the garbled text, which makes the engine connect again without
    // waiting for the clock.
    holdTranscriptionSockets();
    // U+FFFD is the replacement character for undecodable input. A delta containing it is not
    // filed as source text and causes the stream to be replaced.
    serveSource(first, {support::committedFrame(QStringLiteral("A")),
                        support::transcriptionDeltaFrame(QStringLiteral("A"), QStringLiteral("こん\uFFFDちは"))},
                [&] { return sourceSockets().size() == 2; });
    const int second = sourceSockets().back();
    EXPECT_TRUE(sourceDeltas().isEmpty());
    EXPECT_TRUE(vm.liveTranscript()->buildsFromTranslation(system));
    EXPECT_EQ(vm.liveNotice(), outageNotice);
    EXPECT_TRUE(vm.reconnectingSources().contains(system));
    EXPECT_EQ(openAISource(), firstClient); // until the new one replaces it

    // 8 s while the new stream connects: the newest 6 s are held, nothing reaches the old one.
    QByteArray meanwhile;
    for (int i = 1; i <= 4; ++i) {
        // One buffer is 96000 bytes, or 2 s; of the four, the cap of 288000 bytes keeps the last
        // three.
        meanwhile += stamped(i, 48'000);
        feed(stamped(i, 48'000));
    }
    EXPECT_EQ(vm.pendingSourcePCM().at(system), meanwhile.right(288'000));
    // A second report while the restart runs starts nothing.
    live.restartOpenAISource(system, recording);
    // Gives an unwanted second restart the chance to show itself before the connections are
    // counted.
    support::runQueuedCalls();
    EXPECT_EQ(sourceSockets().size(), 2u);

    confirm(second);
    ASSERT_TRUE(support::waitUntil([&] { return openAISource() != firstClient; }));
    EXPECT_FALSE(vm.reconnectingSources().contains(system));
    EXPECT_FALSE(vm.pendingSourcePCM().contains(system));
    feed(stamped(5, 4800));
    feed(stamped(6, 4800));
    // The order is the point: held audio first, then the two live buffers, 288000 + 9600 + 9600
    // bytes with nothing lost or doubled between them.
    const QByteArray expected = meanwhile.right(288'000) + stamped(5, 4800) + stamped(6, 4800);
    // Waiting for at least the expected size lets surplus audio end the wait and fail the exact
    // comparison that follows, instead of running into the timeout.
    ASSERT_TRUE(support::waitUntil([&] { return sourceAudio(second).size() >= expected.size(); }));
    EXPECT_EQ(sourceAudio(second), expected);
    EXPECT_EQ(sourceAudio(first), before);
    ASSERT_TRUE(harness.realtime.waitForDisconnect(first));
    EXPECT_EQ(harness.realtime.connection(first).clientCloseCode, QWebSocketProtocol::CloseCodeNormal);

    // Readable text on the new stream ends the outage: captions are built from the source again,
    // the notice is withdrawn and the recovery is logged once.
    serveSource(second, {support::committedFrame(QStringLiteral("B")),
                         support::transcriptionDeltaFrame(QStringLiteral("B"), QStringLiteral("こんにちは"))},
                [&] { return !sourceDeltas().isEmpty(); });
    EXPECT_EQ(sourceDeltas(), QStringList{QStringLiteral("こんにちは")});
    EXPECT_FALSE(vm.liveTranscript()->buildsFromTranslation(system));
    EXPECT_EQ(vm.liveNotice(), std::nullopt);
    EXPECT_EQ(entries(QStringLiteral("source_stream_recovered")).size(), 1u);
}

TEST_F(LiveEngineSourcesTest, AFailedStreamWhoseRestartIsRefusedLeavesTranslationOnlyCaptions)
{
    ASSERT_EQ(harness.startSourceStream(system), std::nullopt);
    const int first = sourceSockets().back();
    // Set before the failure, because the restart will try its candidates against this script.
    refuseTranscriptionSockets();
    serveSource(first, {support::errorFrame(QStringLiteral("会话已过期"))},
                [&] { return !entries(QStringLiteral("independent_source_failed")).empty(); });
    // The restart waits on the manual clock; advancing by the delay of the first attempt releases
    // it.
    clock.advance(LiveEngine::reconnectDelaySeconds(1));
    ASSERT_TRUE(support::waitUntil([&] { return !entries(QStringLiteral("independent_source_reconnect_failed")).empty(); }));

    const auto failed = entries(QStringLiteral("independent_source_failed"));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].title, QStringLiteral("独立原文流中断"));
    EXPECT_EQ(failed[0].details, QStringLiteral("OpenAI API 错误：会话已过期"));
    EXPECT_TRUE(vm.streamHealth().at(system).sourceFailedAt.has_value());
    EXPECT_EQ(sourceSockets().size(), 3u); // both candidates were tried
    EXPECT_EQ(entries(QStringLiteral("independent_source_fallback")).size(), 2u);
    const auto reconnect = entries(QStringLiteral("independent_source_reconnect_failed"));
    ASSERT_EQ(reconnect.size(), 1u);
    EXPECT_EQ(reconnect[0].title, QStringLiteral("原文重连失败，译文继续"));
    EXPECT_EQ(reconnect[0].details, QStringLiteral("OpenAI API 错误：模型不可用"));
    EXPECT_TRUE(vm.liveTranscript()->buildsFromTranslation(system));
    EXPECT_EQ(vm.liveNotice(), outageNotice);
    // Once the restart is given up the channel must leave this set, or its audio would go on being
    // held for a stream that is not coming.
    EXPECT_TRUE(vm.reconnectingSources().empty());
}

// A service that refuses every append fails each new stream after a run of refusals: the stream
// is restarted as a translation connection is reconnected, each time a little later, and past the
// limit the channel is left to its translations with the usual notice, nothing restarted again.
TEST_F(LiveEngineSourcesTest, AStreamRefusingEveryAppendIsRestartedLaterEachTimeThenGivenUp)
{
    // Answers an append on a transcription connection with an error carrying that append's
    // event_id, which ties the refusal to the message. Translation connections have another query
    // and are left alone.
    harness.realtime.addTextListener([this](int index, const QString& message) {
        const QJsonObject sent = QJsonDocument::fromJson(message.toUtf8()).object();
        if (harness.realtime.connection(index).request.url().query() == u"intent=transcription"
            && sent.value(QStringLiteral("type")).toString() == transcriptionAppend) {
            harness.realtime.sendText(index, support::errorFrame(QStringLiteral("Invalid audio"),
                                                                 QStringLiteral("invalid_request_error"),
                                                                 QStringLiteral("invalid_value"),
                                                                 sent.value(QStringLiteral("event_id")).toString()));
        }
    });
    ASSERT_EQ(harness.startSourceStream(system), std::nullopt);
    const auto failures = [&] { return entries(QStringLiteral("independent_source_failed")).size(); };
    const auto scheduled = [&] { return entries(QStringLiteral("independent_source_restart_scheduled")); };
    // Sound for the current stream until the service's refusals have ended it.
    const auto speakUntilItFails = [&](std::size_t failed) {
        // Each buffer leads to an append and each append to a refusal, so this many buffers reach
        // the number at which the client reports failure.
        for (int i = 0; i < OpenAIRealtimeTranscriptionClient::refusalsBeforeFailure; ++i) {
            feed(stamped(i, 2400));
        }
        return support::waitUntil([&] { return failures() >= failed; });
    };

    // The delays double up to a ceiling: 1, 2, 4, 8, then 15 instead of 16. The size check ties
    // this table to the engine's limit, so changing one without the other fails at once.
    const double delays[] = {1, 2, 4, 8, 15};
    ASSERT_EQ(std::size(delays), std::size_t(LiveEngine::sourceRestartLimit));
    for (std::size_t attempt = 1; attempt <= std::size(delays); ++attempt) {
        SCOPED_TRACE(attempt);
        const double delay = delays[attempt - 1];
        // Taken while this client is still the current one, to recognise its successor after the
        // restart.
        const auto failing = openAISource();
        ASSERT_TRUE(speakUntilItFails(attempt));
        ASSERT_EQ(scheduled().size(), attempt);
        // The newest entry first.
        EXPECT_EQ(scheduled().front().details, QStringLiteral("channel: system\nattempt: %1\ndelayS: %2")
                                                  .arg(attempt)
                                                  .arg(text::formatDouble(delay)));
        EXPECT_EQ(scheduled().front().level, DebugEvent::Level::warning);
        EXPECT_TRUE(vm.reconnectingSources().contains(system)); // its sound is held meanwhile

        // Not a moment early.
        clock.advance(delay - 0.25);
        // Lets a timer that fired too soon open its connection before the count below.
        support::runQueuedCalls();
        EXPECT_TRUE(live.awaitsSourceRestart(system));
        // The first stream plus one per finished restart: in attempt 3 there are 3 connections,
        // and the restart makes it 4.
        EXPECT_EQ(sourceSockets().size(), attempt);
        // The two advances add up to the delay. The waiting state ends as the timer fires, while
        // the new connection still has to come up, so the swap is waited for separately.
        clock.advance(0.25);
        EXPECT_FALSE(live.awaitsSourceRestart(system));
        ASSERT_TRUE(support::waitUntil([&] { return openAISource() != failing && !vm.reconnectingSources().contains(system); }));
        // These restarts connect without trouble, yet the next delay still grows: coming up is not
        // enough to start the count of attempts again.
        EXPECT_EQ(sourceSockets().size(), attempt + 1);
        // While restarts remain the captions stay on the source text; the switch to translations
        // comes with giving up, below.
        EXPECT_FALSE(vm.liveTranscript()->buildsFromTranslation(system));
    }

    // The last stream fails too: no more restarts, the captions come from the translations.
    ASSERT_TRUE(speakUntilItFails(std::size(delays) + 1));
    EXPECT_EQ(scheduled().size(), std::size(delays));
    EXPECT_FALSE(live.awaitsSourceRestart(system));
    EXPECT_TRUE(vm.reconnectingSources().empty());
    const auto givenUp = entries(QStringLiteral("independent_source_reconnect_failed"));
    ASSERT_EQ(givenUp.size(), 1u);
    EXPECT_EQ(givenUp[0].title, QStringLiteral("原文重连失败，译文继续"));
    EXPECT_TRUE(givenUp[0].details.startsWith(QStringLiteral("channel: system\n连续 5 次重连后仍然中断：")))
        << givenUp[0].details.toStdString();
    EXPECT_TRUE(vm.liveTranscript()->buildsFromTranslation(system));
    EXPECT_EQ(vm.liveNotice(), outageNotice);
    // Far beyond the longest delay of 15 s, so a restart still pending would show up as a seventh
    // connection.
    clock.advance(60);
    support::runQueuedCalls();
    EXPECT_EQ(sourceSockets().size(), std::size(delays) + 1);
}

TEST_F(LiveEngineSourcesTest, ASilentOpenAIStreamIsReArmedByRestartingIt)
{
    ASSERT_EQ(harness.startSourceStream(system), std::nullopt);
    const auto silent = openAISource();
    // Translations keep arriving while the source says nothing.
    for (int second = 0; second < 30 && entries(QStringLiteral("source_stream_rearm")).empty(); ++second) {
        // One translation and one second per round until the engine logs a re-arm. The bound of 30
        // rounds ends the loop if it does not, and the check below then fails.
        harness.serveTranslation(system, QStringLiteral("译文"));
        clock.advance(1);
    }
    ASSERT_EQ(entries(QStringLiteral("source_stream_rearm")).size(), 1u);
    // Re-arming an OpenAI stream means replacing its client: a second connection takes over and
    // the silent one is closed normally.
    ASSERT_TRUE(support::waitUntil([&] { return openAISource() != silent; }));
    EXPECT_EQ(sourceSockets().size(), 2u);
    ASSERT_TRUE(harness.realtime.waitForDisconnect(sourceSockets()[0]));
    EXPECT_EQ(harness.realtime.connection(sourceSockets()[0]).clientCloseCode, QWebSocketProtocol::CloseCodeNormal);
    EXPECT_TRUE(vm.reconnectingSources().empty());
    // The translation connection was not asked to re-arm its own transcription.
    EXPECT_TRUE(vm.degradedTranscribeModels().empty());
}

TEST_F(LiveEngineSourcesTest, RevisionsReplaceTheSentencesTheyAlignWithAndTurnEndsCloseTheUtterance)
{
    ASSERT_EQ(harness.startSourceStream(system), std::nullopt);
    const int socket = sourceSockets().back();
    // Counts HTTP requests whose body contains the text, to see whether a revised sentence is sent
    // for translation again.
    const auto translationRequests = [&](const QString& text) {
        return std::count_if(harness.openai.requests().begin(), harness.openai.requests().end(),
                             [&](const support::FakeHttpServer::Request& request) { return QString::fromUtf8(request.body).contains(text); });
    };

    // A turn without a revision: its end closes the open sentence at once.
    serveSource(socket,
                {support::committedFrame(QStringLiteral("A")),
                 support::transcriptionDeltaFrame(QStringLiteral("A"), QStringLiteral("それでは")),
                 support::completedFrame(QStringLiteral("A"), QStringLiteral("それでは"))},
                [&] { return !filed(Kind::utteranceClosed).empty(); });
    // The end of the turn is filed with idle as its reason. The sentence itself stays open for
    // more text, which the next turn builds on.
    ASSERT_EQ(filed(Kind::utteranceClosed).size(), 1u);
    EXPECT_EQ(filed(Kind::utteranceClosed)[0]->payload.as<TranscriptEvent::Payload::UtteranceClosed>()->reason,
              BoundaryReason::idle);
    // Text from the service updates both the overall time and the channel's own; the clock has not
    // moved, so both equal now.
    EXPECT_EQ(vm.lastDeltaAt(), clock.now());
    EXPECT_EQ(vm.lastSourceEventAt().at(system), clock.now());

    // A revised turn: one sourceRevised per changed sentence, and its translation asked again.
    serveSource(socket,
                {support::committedFrame(QStringLiteral("B"), QStringLiteral("A")),
                 support::transcriptionDeltaFrame(QStringLiteral("B"), QStringLiteral("今日は天気が悪い。")),
                 support::completedFrame(QStringLiteral("B"), QStringLiteral("今日は天気がいい。"))},
                [&] { return !filed(Kind::sourceRevised).empty(); });
    // One event, since the change from 悪い to いい touches a single sentence.
    ASSERT_EQ(filed(Kind::sourceRevised).size(), 1u);
    const auto* revised = filed(Kind::sourceRevised)[0]->payload.as<TranscriptEvent::Payload::SourceRevised>();
    // The idle close ended the utterance, not the sentence: the revision keeps the sentence's head.
    EXPECT_EQ(revised->text, QStringLiteral("それでは今日は天気がいい。"));
    EXPECT_EQ(revised->origin, SourceRevisionOrigin::repaired);
    EXPECT_EQ(sentenceTexts(), QStringList{QStringLiteral("それでは今日は天気がいい。")});
    // The request goes out on its own time, so it is waited for. The search text is the revised
    // wording, which a request made for the first version would not contain.
    EXPECT_TRUE(support::waitUntil([&] { return translationRequests(QStringLiteral("今日は天気がいい")) >= 1; }));

    // A revision too long to align changes nothing.
    const QString heard(1100, QChar(u'あ'));
    serveSource(socket,
                {support::committedFrame(QStringLiteral("C"), QStringLiteral("B")),
                 support::transcriptionDeltaFrame(QStringLiteral("C"), heard)},
                [&] { return sourceDeltas().size() == 3; });
    // Taken after the third delta and before its revision, as the state that must survive.
    const QStringList sentences = sentenceTexts();
    // 1100 characters that share nothing with the 1100 heard. The engine keeps the heard text,
    // logs the revision as unbound and files no further sourceRevised.
    serveSource(socket, {support::completedFrame(QStringLiteral("C"), QString(1100, QChar(u'い')))},
                [&] { return !entries(QStringLiteral("independent_source_correction_unbound")).empty(); });
    const auto unbound = entries(QStringLiteral("independent_source_correction_unbound"));
    ASSERT_EQ(unbound.size(), 1u);
    EXPECT_EQ(unbound[0].title, QStringLiteral("跨句识别修订未绑定，保留原文等待校准"));
    EXPECT_EQ(unbound[0].details, QString());
    EXPECT_EQ(sentenceTexts(), sentences);
    EXPECT_EQ(filed(Kind::sourceRevised).size(), 1u);
}

TEST_F(LiveEngineSourcesTest, AGeminiStreamNeedsAKeyAndAsksForTheLanguageAndTheLearnedTerms)
{
    useRealtimeTranscription(geminiModel);
    // A key of whitespace alone, the ideographic space U+3000 included, counts as missing: the
    // start fails with a message naming the model, and no connection is opened.
    for (const QString& key : {QString(), QStringLiteral(" \n\t\u3000")}) {
        vm.editSettings([&](TranslatorSettings& settings) { settings.geminiAPIKey = key; });
        EXPECT_EQ(harness.startSourceStream(system),
                  TranslatorError::apiError(QStringLiteral("实时原文选了 gemini-2.5-flash-live，但没有填 Gemini Key。"
                                                           "在设置页「可选服务」里填。"))
                      .errorDescription());
    }
    EXPECT_EQ(harness.gemini.live().connectionCount(), 0);

    // Whitespace around a real key does no harm, as the starts below show.
    vm.editSettings([&](TranslatorSettings& settings) { settings.geminiAPIKey = QStringLiteral(" ") + harness.gemini.apiKey() + QStringLiteral("\n"); });
    // Three shapes of learned term: one with a frequent misrecognition and a translation, one
    // whose misrecognition equals the term and is left out of the hint, and one with a translation
    // alone.
    vm.liveTranscript()->attachGlossary({{QStringLiteral("佐藤"), QStringLiteral("砂糖"), QStringLiteral("佐藤")},
                                         {QStringLiteral("東京"), QStringLiteral("東京"), std::nullopt},
                                         {QStringLiteral("会議"), std::nullopt, QStringLiteral("会议")}},
                                        clock.now());
    struct Case {
        RecognitionLanguage language;
        QJsonValue codes;
    };
    // Undefined is what a QJsonObject returns for an absent key, so for automatic detection the
    // field has to be left out, not sent as null or as an empty list.
    const Case cases[] = {{RecognitionLanguage::japanese, QJsonArray{QStringLiteral("ja-JP")}},
                          {RecognitionLanguage::chinese, QJsonArray{QStringLiteral("cmn-Hans-CN")}},
                          {RecognitionLanguage::auto_, QJsonValue::Undefined}};
    for (const Case& c : cases) {
        vm.editSettings([&](TranslatorSettings& settings) { settings.recognitionLanguage = c.language; });
        ASSERT_EQ(harness.startSourceStream(system), std::nullopt);
        // A start opens a new connection, so the newest index belongs to this case.
        const QJsonObject recognition = geminiRecognition(harness.gemini.live().connectionCount() - 1);
        EXPECT_EQ(recognition.value(QStringLiteral("language_codes")), c.codes) << toRaw(c.language).toStdString();
        EXPECT_EQ(recognition.value(QStringLiteral("custom_vocabulary")),
                  (QJsonArray{QStringLiteral("佐藤（识别常写成：砂糖） → 佐藤"), QStringLiteral("東京"), QStringLiteral("会議 → 会议")}));
    }

    // Only final transcription is text; an error is noted and logged.
    const int socket = harness.gemini.live().connectionCount() - 1;
    // Sent ahead of the final text on the same connection, so its absence from the deltas below is
    // a result and not a matter of timing.
    harness.gemini.live().sendText(socket, geminiFrame("interimInputTranscription", QStringLiteral("途中")));
    harness.gemini.live().sendText(socket, geminiFrame("inputTranscription", QStringLiteral("確定です。")));
    // The error also serves as an end mark: once it is logged, the two texts sent before it have
    // arrived.
    harness.gemini.live().sendText(socket, support::realtimeFrame({{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), QStringLiteral("配额用完")}}}}));
    ASSERT_TRUE(support::waitUntil([&] { return !entries(QStringLiteral("gemini_source_failed")).empty(); }));
    support::runQueuedCalls();
    EXPECT_EQ(sourceDeltas(), QStringList{QStringLiteral("確定です。")});
    const auto failed = entries(QStringLiteral("gemini_source_failed"));
    EXPECT_EQ(failed[0].title, QStringLiteral("Gemini 原文流报错"));
    EXPECT_EQ(failed[0].details, QStringLiteral("channel: system\n配额用完"));
    EXPECT_TRUE(vm.streamHealth().at(system).sourceFailedAt.has_value());
}

TEST_F(LiveEngineSourcesTest, AGoAwayOpensTheNewStreamFirstThenEndsAndClosesTheOldOne)
{
    useRealtimeTranscription(geminiModel);
    ASSERT_EQ(harness.startSourceStream(system), std::nullopt);
    auto& gemini = harness.gemini.live();
    const auto old = geminiSource();

    gemini.sendText(0, goAwayFrame(QStringLiteral("12.6s")));
    // The old connection is told that its audio has ended after the new one has taken over, so the
    // count and the new client can be checked right after this text.
    ASSERT_TRUE(gemini.waitForText(0, QStringLiteral("audioStreamEnd")));
    EXPECT_EQ(gemini.connectionCount(), 2); // the new connection came first
    EXPECT_NE(geminiSource(), old);
    // The mark lasts until the old connection is closed, 5 s after the handover, and meanwhile
    // further notices for the channel start no rotation.
    EXPECT_TRUE(vm.rotatingGeminiChannels().contains(system));
    const auto rotating = entries(QStringLiteral("gemini_source_rotating"));
    ASSERT_EQ(rotating.size(), 1u);
    EXPECT_EQ(rotating[0].title, QStringLiteral("原文流即将到期，正在轮转"));
    // The announced 12.6 s are shown as 13, a whole number of seconds.
    EXPECT_EQ(rotating[0].details, QStringLiteral("channel: system\n服务端预告还剩 13 秒。\n"
                                                  "先开新连接，连上后再放掉旧的——顺序反过来就是一段空白。"));
    EXPECT_EQ(rotating[0].level, DebugEvent::Level::info);

    // The old stream's last words still count; a second notice meanwhile starts nothing (the
    // new stream's text after it shows that it was handled).
    gemini.sendText(0, geminiFrame("inputTranscription", QStringLiteral("最後の言葉。")));
    gemini.sendText(1, goAwayFrame(std::nullopt));
    gemini.sendText(1, geminiFrame("inputTranscription", QStringLiteral("新しい方。")));
    // Two connections give no fixed order between their texts, so the last words are looked for
    // and not expected at a position.
    ASSERT_TRUE(support::waitUntil([&] { return sourceDeltas().size() == 2; }));
    support::runQueuedCalls();
    EXPECT_TRUE(sourceDeltas().contains(QStringLiteral("最後の言葉。")));
    EXPECT_EQ(gemini.connectionCount(), 2);
    EXPECT_EQ(entries(QStringLiteral("gemini_source_rotating")).size(), 1u);

    // Stops just short of the 5 s the old stream is given for its last words; the remaining 0.1 s
    // then brings the close.
    clock.advance(4.9);
    support::runQueuedCalls();
    EXPECT_FALSE(gemini.connection(0).disconnected);
    clock.advance(0.1);
    ASSERT_TRUE(gemini.waitForDisconnect(0));
    EXPECT_FALSE(vm.rotatingGeminiChannels().contains(system));
    const auto rotated = entries(QStringLiteral("gemini_source_rotated"));
    ASSERT_EQ(rotated.size(), 1u);
    EXPECT_EQ(rotated[0].details, QStringLiteral("channel: system，旧连接已收尾并关闭。"));

    // A notice without a time left; the new connection is refused and the old stream goes on.
    gemini.setScript({Step::waitFor(QStringLiteral("setup")), Step::closeWith(QWebSocketProtocol::CloseCodeBadOperation)});
    // The client in place before the failed rotation. It must still be the current one afterwards,
    // since the old stream is let go after the new one is up and not before.
    const auto current = geminiSource();
    gemini.sendText(1, goAwayFrame(std::nullopt));
    ASSERT_TRUE(support::waitUntil([&] { return !entries(QStringLiteral("gemini_source_rotate_failed")).empty(); }));
    // The newest entry comes first, so this is the second rotation; a missing timeLeft is written
    // as unknown in place of a number.
    EXPECT_TRUE(entries(QStringLiteral("gemini_source_rotating")).front().details.contains(QStringLiteral("还剩 未知 秒")));
    const auto failed = entries(QStringLiteral("gemini_source_rotate_failed"));
    EXPECT_EQ(failed[0].title, QStringLiteral("原文流轮转失败，继续用旧连接"));
    EXPECT_TRUE(failed[0].details.startsWith(QStringLiteral("channel: system\n")));
    EXPECT_EQ(geminiSource(), current);
    EXPECT_FALSE(gemini.connection(1).disconnected);
    // Cleared after a failure too, otherwise later notices for the channel would be ignored.
    EXPECT_FALSE(vm.rotatingGeminiChannels().contains(system));
}

TEST_F(LiveEngineSourcesTest, AReplacedGeminiStreamIsClosedLaterAndStreamsOfAnEndedSessionAreClosedAtOnce)
{
    useRealtimeTranscription(geminiModel);
    auto& gemini = harness.gemini.live();
    ASSERT_EQ(harness.startSourceStream(system), std::nullopt);
    // A reconnect opens a new stream: the old one ends its audio now and closes 5 s later.
    ASSERT_EQ(harness.startSourceStream(system), std::nullopt);
    ASSERT_TRUE(gemini.waitForText(0, QStringLiteral("audioStreamEnd")));
    clock.advance(5);
    ASSERT_TRUE(gemini.waitForDisconnect(0));

    // Replaced again, then the session's streams closed before the 5 s are over: nothing stays open.
    ASSERT_EQ(harness.startSourceStream(system), std::nullopt);
    ASSERT_TRUE(gemini.waitForText(1, QStringLiteral("audioStreamEnd")));
    // Closes the current stream and also the replaced one still waiting out its 5 s. The clock has
    // not moved since the replacement, so the delayed close cannot be what ends it.
    live.closeGeminiSources();
    ASSERT_TRUE(support::waitUntil([&] { return gemini.openConnectionCount() == 0; }));
    // The delayed close of the replaced stream comes due here, with its connection already gone.
    clock.advance(5);

    // A connection that comes up after the session ended is closed and the start fails.
    struct Case {
        const char* what;
        std::function<void()> endSession;
    };
    // Two ways for a start to outlive its session: live interpreting is switched off, or another
    // recording is active. Checking just one of them would miss the other.
    const Case cases[] = {
        {"stopped", [&] { vm.setIsLiveInterpreting(false); }},
        {"another recording", [&] { vm.setActiveRecordingID(QUuid::createUuid()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case changed one of these two values, so both are put back before the next
        // start.
        vm.setIsLiveInterpreting(true);
        vm.setActiveRecordingID(recording);
        // Waits for the setup and sends no setupComplete, so the start hangs until the test
        // confirms it.
        gemini.setScript({Step::waitFor(QStringLiteral("setup"))});
        const int socket = gemini.connectionCount();
        const auto result = beginStart();
        // The setup must have arrived before the session ends, so that the start is caught between
        // connecting and being ready.
        ASSERT_TRUE(support::waitUntil([&] { return gemini.connectionCount() == socket + 1 && !gemini.connection(socket).texts.empty(); }));
        c.endSession();
        gemini.sendText(socket, geminiSetupComplete);
        ASSERT_TRUE(support::waitUntil([&] { return result->done; }));
        // The late start ends as a cancellation, its socket is closed and no client is installed,
        // so a stream of an ended session is not attached to the next one.
        EXPECT_EQ(result->error, TransportError::cancelled().errorDescription());
        ASSERT_TRUE(gemini.waitForDisconnect(socket));
        EXPECT_EQ(geminiSource(), nullptr);
    }

    // The same for a rotation.
    vm.setIsLiveInterpreting(true);
    vm.setActiveRecordingID(recording);
    // Returns the fake to answering setups by itself, which the following start relies on.
    harness.gemini.setLiveScript({});
    ASSERT_EQ(harness.startSourceStream(system), std::nullopt);
    const int current = gemini.connectionCount() - 1;
    gemini.setScript({Step::waitFor(QStringLiteral("setup"))});
    gemini.sendText(current, goAwayFrame(QStringLiteral("30s")));
    // The stream in use has index current and the one opened by the rotation current + 1, which
    // makes current + 2 connections in total.
    ASSERT_TRUE(support::waitUntil([&] { return gemini.connectionCount() == current + 2 && !gemini.last().texts.empty(); }));
    vm.setIsLiveInterpreting(false);
    gemini.sendText(current + 1, geminiSetupComplete);
    ASSERT_TRUE(gemini.waitForDisconnect(current + 1));
    // Here the late connection ends as a failed rotation; the stream in use is closed with the
    // sources below.
    ASSERT_TRUE(support::waitUntil([&] { return !entries(QStringLiteral("gemini_source_rotate_failed")).empty(); }));
    live.closeGeminiSources();
    ASSERT_TRUE(support::waitUntil([&] { return gemini.openConnectionCount() == 0; }));
}

TEST_F(LiveEngineSourcesTest, AnOpenAIStreamThatComesUpForAnotherRecordingIsClosedAndCountsAsFailed)
{
    holdTranscriptionSockets();
    const auto result = beginStart();
    ASSERT_TRUE(support::waitUntil([&] { return sourceSockets().size() == 1 && !harness.realtime.connection(sourceSockets()[0]).texts.empty(); }));
    vm.setActiveRecordingID(QUuid::createUuid());
    // Applies to the connection of the fallback, which is thus confirmed without help. The first
    // one is already waiting under the old script and is confirmed by hand below.
    harness.realtime.setScript(transcriptionSockets, {Step::waitFor(QStringLiteral("session.update")),
                                                      Step::send(QStringLiteral(R"({"type":"session.updated"})"))});
    confirm(sourceSockets()[0]);
    ASSERT_TRUE(support::waitUntil([&] { return result->done; }));
    EXPECT_EQ(result->error, TransportError::cancelled().errorDescription());
    EXPECT_EQ(sourceSockets().size(), 2u); // the fallback came up too late as well
    // Both candidates came up, and both were turned away because the recording had changed, so
    // there is one entry for each.
    EXPECT_EQ(entries(QStringLiteral("independent_source_fallback")).size(), 2u);
    EXPECT_EQ(openAISource(), nullptr);
    ASSERT_TRUE(support::waitUntil([&] { return openSourceSockets() == 0; }));
    EXPECT_EQ(harness.realtime.connection(sourceSockets()[0]).clientCloseCode, QWebSocketProtocol::CloseCodeNormal);
}

} // namespace
