// Whole live sessions on the realtime engine: real speech played into the sinks of a sound server
// of the test's own, the translation and transcription fakes answering what they hear, the session
// driven by the session button and the pause and resume operations, and the saved recording read
// back from disk. Each takes several seconds of real speech; that is their reason to run longer
// than a second.
#include "session/whole_session_rig.h"
#include "support/capture_channels.h"
#include "support/scratch_files.h"

#include "transcript/transcript_log_store.h"
#include "transcript/transcript_read_model.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <functional>
#include <string>

using namespace aurelin;
namespace support = aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using aurelin::testing::system;
using aurelin::testing::microphone;

#define SKIP_WITHOUT_RIG(rig)                                                                                          \
    if (const std::optional<QString> missing = (rig).missing())                                                        \
    GTEST_SKIP() << missing->toStdString()

// The sentence passes and the title: a prompt ends with the sentence to translate, after its
// context, so the transcript named last gets its translation; anything else gets a title.
support::FakeHttpServer::Response translate(const support::FakeHttpServer::Request& request, const QStringList& sources,
                                            const QStringList& targets)
{
    const QString body = QString::fromUtf8(request.body);
    qsizetype latest = -1;
    QString text = u"会议记录"_s;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const qsizetype at = body.lastIndexOf(sources[i]);
        if (at > latest) {
            latest = at;
            text = targets[i];
        }
    }
    return support::FakeHttpServer::Response::json(200, support::FakeOpenAIService::responsesBody({text}, std::pair{3, 2}));
}

struct Played {
    CaptureChannel channel;
    double at; // in the recording's time
    support::SpeechClip clip;
    // How much later than `at` its sound can have begun: the time paplay took beyond the clip's
    // own length, measured from the call to its end.
    double startup = 0;
};

// Two channels kept apart, the counterpart's Japanese on the computer's sound and the user's
// Chinese on the microphone; a pause with one utterance played while it lasts; a resume; the last
// utterance still being answered when the button stops the session.
TEST(LiveSessionRealtimeTest, TwoChannelsWithAPauseAreHeardTranslatedAndSavedWhole)
{
    support::WholeSessionRig rig;
    SKIP_WITHOUT_RIG(rig);
    TranslatorViewModel& vm = *rig.vm;
    ManualClock& clock = rig.harness->fixture.clock;

    const support::SpeechClip greeting = rig.speak(u"greeting"_s, u"ja"_s, {u"こんにちは みなさん"_s});
    const support::SpeechClip reply = rig.speak(u"reply"_s, u"cmn"_s, {u"你好我们开始吧"_s});
    const support::SpeechClip unheard = rig.speak(u"unheard"_s, u"ja"_s, {u"これは きこえません"_s});
    const support::SpeechClip next = rig.speak(u"next"_s, u"ja"_s, {u"つぎの はなしです"_s});
    const support::SpeechClip last = rig.speak(u"last"_s, u"cmn"_s, {u"好的谢谢大家"_s});
    ASSERT_FALSE(HasFailure());

    const QStringList transcripts{u"こんにちは、皆さん。"_s, u"你好，我们开始吧。"_s, u"次の話です。"_s, u"好的，谢谢大家。"_s};
    const QStringList translations{u"大家好。"_s, u"こんにちは、始めましょう。"_s, u"下一个话题。"_s, u"はい、皆さんありがとう。"_s};
    rig.service->setTranscripts(transcripts);
    // The last translation streams in several deltas, so it is still arriving at the stop.
    rig.service->setTranslations({{u"大家"_s, u"好。"_s},
                                  {u"こんにちは、"_s, u"始めましょう。"_s},
                                  {u"下一个"_s, u"话题。"_s},
                                  {u"はい、"_s, u"皆さん"_s, u"あり"_s, u"がとう。"_s}});
    rig.service->setDeltaSpacingMs(250);
    // Each clip is one utterance and takes one entry of each script. On a loaded machine a player
    // left without a processor can put a hole of real silence in its sound: heard as the end of a
    // turn, the hole would give the rest of the utterance the next entry, and every later turn
    // the wrong one. Turns here end only after longer quiet than such a hole (a capture that
    // stalls delivers its sound late, never ending a turn); the test still waits for each turn to
    // be answered before the next clip plays.
    rig.service->setQuietSeconds(2.0);
    rig.harness->openai.setResponder(support::FakeOpenAIService::Endpoint::responses,
                                     [&](const support::FakeHttpServer::Request& request) {
                                         return translate(request, transcripts, translations);
                                     });
    vm.editSettings([](TranslatorSettings& settings) {
        settings.liveEngine = LiveInterpretationEngine::realtimeTranslation;
        settings.captureMode = AudioCaptureMode::mixed;
        settings.separateChannels = true;
    });
    rig.startPump();

    // The recording's time runs while the recorder captures: from its start to the pause, whose
    // closing steps stop it, and from its start again after the resume to the stop. Starting
    // the two capture streams takes a moment; the capture begins between the press and the
    // recorder's report that it runs, taken here as halfway. It ends between the press that
    // ends it and the end of that press's closing steps. On a loaded machine either takes a good
    // part of a second, and the side started first records from its own start: the length is
    // judged between what was certainly recorded and what can have been.
    const ChunkRecorder& recorder = vm.mixedRecorder();
    double certainlyRecorded = 0; // from each report that the recorder runs to each ending press
    double possiblyRecorded = 0;  // from each starting press to the end of each ending
    Date pressed;
    Date running;
    // Each read of the clock that bounds real sound brings it up to real time first: on a loaded
    // machine the pump's steps come late.
    const auto captureStart = [&] {
        rig.pump->catchUp();
        pressed = clock.now();
        EXPECT_TRUE(support::waitUntil([&] { return recorder.isRunning(); }));
        rig.pump->catchUp();
        running = clock.now();
        return pressed + running.secondsSince(pressed) / 2;
    };
    // The ending press, and the end of its closing steps once ended() holds.
    const auto captureEnd = [&](Date endingPressed, const std::function<bool()>& ended) {
        EXPECT_TRUE(support::waitUntil(ended, 40000));
        certainlyRecorded += endingPressed.secondsSince(running);
        rig.pump->catchUp();
        possiblyRecorded += clock.now().secondsSince(pressed);
    };
    vm.toggleSession();
    ASSERT_TRUE(vm.activeRecordingID());
    const QUuid id = *vm.activeRecordingID();
    const Date startedAt = captureStart();
    ASSERT_TRUE(rig.settled());
    ASSERT_TRUE(vm.isLiveInterpreting());
    std::vector<Played> played;

    // The fake hands out its scripts in the order it hears turns, on whichever connection: each
    // side waits for the other's turn to be heard before it speaks, or a loaded machine could
    // deliver the later turn's audio first.
    const auto turnsHeard = [&](int turns) {
        return support::waitUntil(
            [&] { return rig.service->translatedTurns() >= turns && rig.service->transcribed().size() >= turns; });
    };
    // Plays a clip as rig.play does, noting when (on the clock brought up to real time) and how
    // long paplay took beyond the clip.
    const auto playMeasured = [&](CaptureChannel channel, const QString& sink, const support::SpeechClip& clip,
                                  const std::function<double()>& now) {
        rig.pump->catchUp();
        Played one{channel, now(), clip};
        const Date began = clock.now();
        rig.play(sink, clip);
        rig.pump->catchUp();
        one.startup = std::max(0.0, clock.now().secondsSince(began) - clip.seconds);
        played.push_back(one);
    };
    playMeasured(system, support::speakerSink, greeting, [&] { return clock.now().secondsSince(startedAt); });
    ASSERT_TRUE(turnsHeard(1));
    playMeasured(microphone, support::microphoneSink, reply, [&] { return clock.now().secondsSince(startedAt); });
    ASSERT_TRUE(support::waitUntil([&] { return rig.service->translatedTurns() >= 2; }));

    const Date pausePressed = clock.now();
    vm.pauseLiveInterpretation();
    ASSERT_TRUE(support::waitUntil([&] { return !recorder.isRunning(); }));
    rig.pump->catchUp();
    const double recordedBeforePause = clock.now().secondsSince(startedAt);
    captureEnd(pausePressed, [&] { return !vm.pauseTail(); });
    ASSERT_FALSE(vm.pauseTail());
    EXPECT_EQ(vm.statusText(), u"已暂停"_s);
    EXPECT_TRUE(support::waitUntil([&] { return rig.harness->realtime.openConnectionCount() == 0; }));
    rig.play(support::speakerSink, unheard);

    vm.resumeLiveInterpretation();
    const Date resumedAt = captureStart();
    ASSERT_TRUE(rig.settled());
    ASSERT_TRUE(vm.isLiveInterpreting());
    ASSERT_FALSE(vm.isLivePaused());
    const auto recordingTime = [&] {
        rig.pump->catchUp();
        return recordedBeforePause + clock.now().secondsSince(resumedAt);
    };
    playMeasured(system, support::speakerSink, next, recordingTime);
    ASSERT_TRUE(turnsHeard(3));
    played.push_back({microphone, recordingTime(), last});
    {
        support::ClipPlayer player(support::microphoneSink, last.path);
        ASSERT_TRUE(player.started());
        // The stop comes as the last turn's answer begins: the rest of it streams in during the
        // stop's drain.
        ASSERT_TRUE(support::waitUntil([&] { return rig.service->translatedTurns() >= 4; }));
        rig.pump->catchUp();
        const Date stopPressed = clock.now();
        vm.toggleSession();
        EXPECT_FALSE(vm.isLiveInterpreting());
        EXPECT_EQ(support::debugEntriesTitled(vm, u"停止同声传译"_s).size(), 1u);
        captureEnd(stopPressed, [&] { return !vm.stoppingRecordingID(); });
    }
    ASSERT_TRUE(support::waitUntil([&] { return !vm.activeRecordingID(); }, 40000));
    EXPECT_EQ(vm.statusText(), u"同声传译已保存到历史"_s);

    // The services: every translation connection was asked to close and ended by the service,
    // every source stream closed normally, nothing is left open.
    ASSERT_EQ(rig.translationSockets().size(), 4u);
    for (const int index : rig.translationSockets()) {
        const auto& connection = rig.harness->realtime.connection(index);
        EXPECT_EQ(support::LiveSessionHarness::messagesOfType(connection, u"session.close"_s).size(), 1u) << index;
        EXPECT_TRUE(connection.disconnected) << index;
    }
    ASSERT_EQ(rig.transcriptionSockets().size(), 4u);
    for (const int index : rig.transcriptionSockets()) {
        ASSERT_TRUE(rig.harness->realtime.waitForDisconnect(index)) << index;
        EXPECT_EQ(rig.harness->realtime.connection(index).clientCloseCode, QWebSocketProtocol::CloseCodeNormal) << index;
    }
    EXPECT_EQ(rig.harness->realtime.openConnectionCount(), 0);
    EXPECT_EQ(rig.service->transcribed(), transcripts);

    // The entry on disk.
    const std::optional<RecordingEntry> stored = rig.storedEntry(id);
    ASSERT_TRUE(stored);
    const RecordingEntry& entry = *stored;
    EXPECT_EQ(entry.status, RecordingStatus::complete);
    EXPECT_EQ(entry.kind, RecordingKind::live);
    EXPECT_EQ(entry.captureMode, AudioCaptureMode::mixed);
    EXPECT_TRUE(entry.replayStartupDuration);
    EXPECT_TRUE(entry.replayStopRequestedAt);
    EXPECT_GT(entry.usage.realtimeSeconds, 0.0);
    QStringList sources;
    for (const TranscriptSegment& segment : entry.segments) {
        sources << segment.sourceText;
        const qsizetype at = transcripts.indexOf(segment.sourceText);
        ASSERT_GE(at, 0) << segment.sourceText.toStdString();
        EXPECT_EQ(segment.translatedText, translations[at]) << segment.sourceText.toStdString();
    }
    EXPECT_EQ(sources, transcripts);
    // Each sentence on the channel it was spoken on, before and after the pause.
    std::vector<CaptureChannel> spokenOn;
    for (const Played& one : played) {
        spokenOn.push_back(one.channel);
    }
    const QString support = vm.supportDirectory();
    for (const TranscriptFolder folder : {TranscriptFolder::transcripts, TranscriptFolder::replays}) {
        const std::optional<TranscriptEventLog> log =
            TranscriptLogStore::load(id, TranscriptLogStore::folder(support, folder));
        ASSERT_TRUE(log) << toRaw(folder).toStdString();
        TranscriptReadModel::Fold fold;
        fold.advance(*log);
        QStringList folded;
        std::vector<CaptureChannel> channels;
        for (const Sentence& sentence : fold.snapshot().sentences) {
            folded << sentence.text;
            channels.push_back(sentence.channel);
        }
        EXPECT_EQ(folded, transcripts) << toRaw(folder).toStdString();
        EXPECT_EQ(channels, spokenOn) << toRaw(folder).toStdString();
    }
    EXPECT_TRUE(QDir(TranscriptLogStore::folder(support, TranscriptFolder::journals)).entryList(QDir::Files).isEmpty());

    // The merged audio: a mixed recording is balanced into one channel in which both sides sound
    // alike; as long as the time recorded, every utterance played while recording at its place,
    // the one played in the pause absent.
    ASSERT_EQ(entry.relativeAudioPath, u"Recordings/"_s + uuidText(id) + u".m4a"_s);
    const QString merged = rig.harness->fixture.supportPath(*entry.relativeAudioPath);
    EXPECT_EQ(entry.byteSize, QFileInfo(merged).size());
    const std::optional<support::DecodedAudio> audio = support::decodeAudioFile(merged);
    ASSERT_TRUE(audio);
    ASSERT_EQ(audio->channels, 1);
    EXPECT_NEAR(entry.duration, audio->seconds(), 0.1);
    // The capture's starts and ends are known only within the recorder's start-up and closing
    // (see above); the encoder's priming and the clock's pump add a little. Each stop ends the
    // capture at once, so what the sound server still held for it then (more on a loaded
    // machine) is not in it; a lost chunk would take a whole stretch.
    EXPECT_GE(audio->seconds(), certainlyRecorded - 2 * 0.5) << certainlyRecorded;
    EXPECT_LE(audio->seconds(), possiblyRecorded + 0.25) << possiblyRecorded;
    const std::vector<float> heard = audio->channel(0);
    // The recording's sound is the four utterances played while it ran, each whole, in the order
    // played; the one played in the pause is absent. Where each stretch of recording begins is
    // known only roughly (see above), so places are judged from one utterance to the next within
    // a stretch: the later lies as far after the earlier as it was played after it, give or take
    // paplay's measured start-up and the sound server's buffers (fuller on a loaded machine). A
    // lost chunk would cut an utterance short or bring the next one a whole chunk early.
    const std::vector<support::SoundStretch> sounds = support::soundStretches(heard, audio->sampleRate, 0.5);
    std::string heardAt;
    for (const support::SoundStretch& sound : sounds) {
        heardAt += " " + std::to_string(sound.start) + "-" + std::to_string(sound.end);
    }
    SCOPED_TRACE("sound heard at" + heardAt);
    ASSERT_EQ(sounds.size(), played.size());
    for (std::size_t i = 0; i < played.size(); ++i) {
        const support::SpokenUtterance& spoken = played[i].clip.utterances.front();
        EXPECT_NEAR(sounds[i].end - sounds[i].start, spoken.end - spoken.start, 0.4) << played[i].clip.path.toStdString();
    }
    for (const std::size_t later : {std::size_t(1), std::size_t(3)}) {
        const Played& one = played[later];
        const Played& before = played[later - 1];
        SCOPED_TRACE(one.clip.path.toStdString());
        const double playedApart =
            one.at + one.clip.utterances.front().start - (before.at + before.clip.utterances.front().start);
        const double heardApart = sounds[later].start - sounds[later - 1].start;
        EXPECT_GT(heardApart, playedApart - before.startup - 0.75);
        // The last clip is still playing at the stop, so its start-up is not measured.
        if (later == 1) {
            EXPECT_LT(heardApart, playedApart + one.startup + 0.75);
        }
    }

    // Nothing is left behind.
    EXPECT_EQ(QDir(rig.harness->fixture.supportPath(u"Recordings"_s)).entryList(QDir::Files),
              QStringList{uuidText(id) + u".m4a"_s});
    EXPECT_TRUE(QDir(privateTempFolder()).entryList(QDir::Files).isEmpty())
        << QDir(privateTempFolder()).entryList(QDir::Files).join(u", "_s).toStdString();
    EXPECT_TRUE(support::scratchFiles(rig.harness->fixture.supportFolder()).isEmpty())
        << support::scratchFiles(rig.harness->fixture.supportFolder()).join(u", "_s).toStdString();
    for (const QString& title : {u"同声传译已启动"_s, u"暂停同声传译"_s, u"继续同声传译"_s, u"停止同声传译"_s,
                                 u"同传音频已合并"_s}) {
        EXPECT_FALSE(support::debugEntriesTitled(vm, title).empty()) << title.toStdString();
    }
    EXPECT_FALSE(support::debugEntries(vm, u"unheard_delta_summary"_s).empty());
    EXPECT_FALSE(support::debugEntries(vm, u"usage_breakdown"_s).empty());

    // A new session starts from the button.
    vm.toggleSession();
    EXPECT_TRUE(vm.activeRecordingID());
    EXPECT_NE(vm.activeRecordingID(), id);
    ASSERT_TRUE(rig.settled());
    vm.toggleSession();
    ASSERT_TRUE(support::waitUntil([&] { return !vm.activeRecordingID(); }, 40000));
}

// One channel (the microphone) whose source stream runs on Gemini Live. The button stops the
// session as the last utterance's translation begins to stream back; Gemini gives that
// utterance's text only once the audio has stopped, and the stop's drain still takes it in
// before the translation connection is asked to close.
TEST(LiveSessionRealtimeTest, AGeminiSourceStreamsLastTextArrivingDuringTheDrainIsKept)
{
    support::WholeSessionRig rig;
    SKIP_WITHOUT_RIG(rig);
    TranslatorViewModel& vm = *rig.vm;
    ManualClock& clock = rig.harness->fixture.clock;
    // Gemini ends a turn only after 2 s of quiet: the first clip's gaps are longer, the last
    // utterance's trailing silence shorter.
    const support::SpeechClip first =
        rig.speak(u"first"_s, u"ja"_s, {u"おはようございます"_s, u"きょうの よていです"_s}, 2.6);
    const support::SpeechClip last = rig.speak(u"last"_s, u"ja"_s, {u"いじょうです"_s});
    ASSERT_FALSE(HasFailure());
    const QStringList transcripts{u"おはようございます。"_s, u"今日の予定です。"_s, u"以上です。"_s};
    const QStringList translations{u"早上好。"_s, u"这是今天的安排。"_s, u"就这些。"_s};
    support::HearingGeminiLive gemini(rig.harness->gemini.live(), transcripts, 2.0);
    rig.service->setTranslations({{u"早上"_s, u"好。"_s}, {u"这是今天"_s, u"的安排。"_s}, {u"就"_s, u"这些"_s, u"。"_s}});
    rig.service->setDeltaSpacingMs(250);
    rig.harness->openai.setResponder(support::FakeOpenAIService::Endpoint::responses,
                                     [&](const support::FakeHttpServer::Request& request) {
                                         return translate(request, transcripts, translations);
                                     });
    vm.editSettings([&](TranslatorSettings& settings) {
        settings.liveEngine = LiveInterpretationEngine::realtimeTranslation;
        settings.captureMode = AudioCaptureMode::microphone;
        settings.separateChannels = false;
        settings.geminiAPIKey = rig.harness->gemini.apiKey();
        settings.models.overrides[toRaw(settings.activeMode)].insert(toRaw(ModelJob::realtimeTranscribe),
                                                                     u"gemini-2.5-flash-live"_s);
    });
    rig.startPump();
    vm.toggleSession();
    ASSERT_TRUE(vm.activeRecordingID());
    const QUuid id = *vm.activeRecordingID();
    ASSERT_TRUE(rig.settled());
    ASSERT_TRUE(vm.isLiveInterpreting());
    ASSERT_EQ(rig.harness->gemini.live().connectionCount(), 1);
    EXPECT_TRUE(rig.transcriptionSockets().empty());

    rig.play(support::microphoneSink, first);
    ASSERT_TRUE(support::waitUntil([&] { return gemini.answered().size() >= 2; }));
    {
        support::ClipPlayer player(support::microphoneSink, last.path);
        ASSERT_TRUE(player.started());
        ASSERT_TRUE(support::waitUntil([&] { return rig.service->translatedTurns() >= 3; }));
        // Its first delta is in: the clock stands still from here, so the drain cannot run out
        // before the test has seen what arrives during it.
        ASSERT_TRUE(support::waitUntil([&] { return rig.service->deltasSent() > 4 && vm.lastDeltaAt() &&
                                                    clock.now().secondsSince(*vm.lastDeltaAt()) < 0.2; }));
        rig.pump.reset();
        ASSERT_LT(clock.now().secondsSince(*vm.lastDeltaAt()), 0.6);
        EXPECT_EQ(gemini.answered().size(), 2);
        vm.toggleSession();
    }
    EXPECT_FALSE(vm.isLiveInterpreting());
    // Once the audio has stopped, Gemini gives the last text; the connection is still open.
    gemini.audioStopped();
    ASSERT_TRUE(support::waitUntil([&] { return gemini.answered().size() == 3; }));
    EXPECT_TRUE(gemini.answeredAtEnd().back());
    ASSERT_TRUE(support::waitUntil([&] {
        for (const Sentence& sentence : vm.liveTranscript()->snapshot().sentences) {
            if (sentence.text == transcripts.back()) {
                return true;
            }
        }
        return false;
    }));
    const int translationSocket = rig.translationSockets().at(0);
    EXPECT_TRUE(support::LiveSessionHarness::messagesOfType(rig.harness->realtime.connection(translationSocket),
                                                            u"session.close"_s)
                    .empty());
    rig.startPump();
    ASSERT_TRUE(support::waitUntil([&] { return !vm.activeRecordingID(); }, 40000));
    EXPECT_EQ(vm.statusText(), u"同声传译已保存到历史"_s);

    EXPECT_EQ(support::LiveSessionHarness::messagesOfType(rig.harness->realtime.connection(translationSocket),
                                                          u"session.close"_s)
                  .size(),
              1u);
    ASSERT_TRUE(rig.harness->gemini.live().waitForDisconnect(0));
    EXPECT_EQ(rig.harness->gemini.live().connection(0).clientCloseCode, QWebSocketProtocol::CloseCodeGoingAway);
    EXPECT_TRUE(support::waitUntil([&] { return rig.harness->realtime.openConnectionCount() == 0; }));
    EXPECT_EQ(rig.harness->gemini.live().openConnectionCount(), 0);

    const std::optional<RecordingEntry> stored = rig.storedEntry(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, RecordingStatus::complete);
    EXPECT_EQ(stored->captureMode, AudioCaptureMode::microphone);
    QStringList sources;
    for (const TranscriptSegment& segment : stored->segments) {
        sources << segment.sourceText;
        const qsizetype at = transcripts.indexOf(segment.sourceText);
        ASSERT_GE(at, 0) << segment.sourceText.toStdString();
        EXPECT_EQ(segment.translatedText, translations[at]) << segment.sourceText.toStdString();
    }
    EXPECT_EQ(sources, transcripts);
    const std::optional<TranscriptEventLog> log =
        TranscriptLogStore::load(id, TranscriptLogStore::folder(vm.supportDirectory(), TranscriptFolder::transcripts));
    ASSERT_TRUE(log);
    TranscriptReadModel::Fold fold;
    fold.advance(*log);
    QStringList folded;
    for (const Sentence& sentence : fold.snapshot().sentences) {
        folded << sentence.text;
    }
    EXPECT_EQ(folded, transcripts);

    ASSERT_TRUE(stored->relativeAudioPath);
    const std::optional<support::DecodedAudio> audio =
        support::decodeAudioFile(rig.harness->fixture.supportPath(*stored->relativeAudioPath));
    ASSERT_TRUE(audio);
    EXPECT_NEAR(stored->duration, audio->seconds(), 0.1);
    // Every utterance is in it, the two of the first clip as far apart as they were spoken.
    const std::vector<float> heard = audio->channel(0);
    const std::optional<double> one = support::firstSoundIn(heard, audio->sampleRate);
    ASSERT_TRUE(one);
    const double spacing = first.utterances[1].start - first.utterances[0].start;
    const std::optional<double> two = support::firstSoundIn(heard, audio->sampleRate, *one + spacing - 0.3);
    ASSERT_TRUE(two);
    EXPECT_NEAR(*two - *one, spacing, 0.1);
    EXPECT_TRUE(support::firstSoundIn(heard, audio->sampleRate, *one + first.seconds - 0.3));
    EXPECT_TRUE(QDir(privateTempFolder()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(support::scratchFiles(rig.harness->fixture.supportFolder()).isEmpty());
}

} // namespace
