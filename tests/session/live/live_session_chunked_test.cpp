// A whole live session on the chunked engine: real speech played into the microphone of a sound
// server of the test's own, each chunk transcribed by a fake that answers what it hears (OpenAI's
// or Gemini's, as the file model says), the recording stopped by the session button and read
// back from disk. It takes several seconds of real speech; that is its reason to run longer than
// a second.
#include "session/live/live_engine.h"

#include "base/support_paths.h"
#include "base/uuid_text.h"
#include "records/lossy_recording_entry_list.h"
#include "session/core/translator_view_model.h"
#include "session/live_session_harness.h"
#include "session/whole_session_rig.h"
#include "support/scratch_files.h"
#include "support/clock_pump.h"
#include "support/hearing_fakes.h"
#include "support/private_sound_server.h"
#include "support/scoped_environment.h"
#include "support/speech_clips.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace aurelin;
namespace support = aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Every chunk file the session lists, read as it is listed (the stop hands the list to the merge,
// which removes the files): the place of a file's bytes among them, from 1.
class ListedChunks {
public:
    explicit ListedChunks(TranslatorViewModel& vm) : vm_(vm)
    {
        vm.observe(TranslatorViewModel::Field::activeLiveChunkURLs, &context_, [this] { take(); });
    }

    [[nodiscard]] std::optional<int> placeOf(const QByteArray& audio) const
    {
        const auto found = std::find(bytes_.begin(), bytes_.end(), audio);
        return found == bytes_.end() ? std::nullopt : std::optional(int(found - bytes_.begin()) + 1);
    }

private:
    void take()
    {
        for (const QString& path : vm_.activeLiveChunkURLs()) {
            if (!paths_.contains(path)) {
                QFile file(path);
                paths_ << path;
                bytes_.push_back(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
            }
        }
    }

    TranslatorViewModel& vm_;
    QObject context_;
    QStringList paths_;
    std::vector<QByteArray> bytes_;
};

// Whether the recording holds a row with this source text.
bool holdsRow(const TranslatorViewModel& vm, const QUuid& id, const QString& text)
{
    const auto entry = std::find_if(vm.recordings().begin(), vm.recordings().end(),
                                    [&](const RecordingEntry& e) { return e.id == id; });
    return entry != vm.recordings().end()
        && std::any_of(entry->segments.begin(), entry->segments.end(),
                       [&](const TranscriptSegment& row) { return row.sourceText == text; });
}

enum class AnswerOrder { asTheyCome, reversed };

// The whole session with chunks transcribed by the file model given. Reversed: the service
// holds the answers for chunks holding speech until three are waiting (or the session has
// stopped), then answers them newest first, each once the one before is filed.
void speakIntoAChunkedSession(const QString& fileModel, AnswerOrder order = AnswerOrder::asTheyCome)
{
    if (!support::canSpeak()) {
        GTEST_SKIP() << "espeak-ng is not installed here";
    }
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    support::ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    support::PrivateSoundServer sound{support::PrivateSoundServer::TestLayout{}};
    if (!sound.isRunning()) {
        GTEST_SKIP() << "cannot start a sound server of its own (pulseaudio) here";
    }
    support::ScopedEnvironment address("PULSE_SERVER", sound.address());

    const std::optional<support::SpeechClip> clip =
        support::speakClip(runtime.path(), u"counterpart"_s, u"ja"_s,
                           {u"こんにちは、みなさん"_s, u"きょうは あたらしい けいかくを はなします"_s, u"ありがとうございました"_s});
    ASSERT_TRUE(clip);

    support::LiveSessionHarness harness;
    TranslatorViewModel& vm = *harness.vm;
    QStringList script;
    for (int i = 1; i <= 40; ++i) {
        script << u"これは%1ばんめです"_s.arg(i);
    }
    const ListedChunks listed(vm);
    support::ChunkTranscriber transcriber(script, [&](const QByteArray& audio) { return listed.placeOf(audio); });
    const bool gemini = fileModel.startsWith(u"gemini-"_s);
    // Reversed: the held answers by place, and the places in the order answered.
    std::map<int, QByteArray> held;
    std::vector<int> answered;
    std::optional<QUuid> recording;
    harness.openai.setResponder(support::FakeOpenAIService::Endpoint::transcriptions,
                                [&](const support::FakeHttpServer::Request& request) {
                                    support::FakeHttpServer::Response response = transcriber.answer(request);
                                    const QString text = QJsonDocument::fromJson(response.body)[u"text"_s].toString();
                                    const std::optional<support::FakeHttpServer::Part> file = request.part("file");
                                    if (order == AnswerOrder::reversed && !text.isEmpty() && file) {
                                        if (const std::optional<int> place = listed.placeOf(file->body)) {
                                            held[*place] = file->body;
                                            response.hold = true;
                                        }
                                    }
                                    return response;
                                });
    // Answers the newest held chunk once the one answered before it is filed as a row.
    QTimer releasing;
    QObject::connect(&releasing, &QTimer::timeout, [&] {
        if (held.empty() || !recording
            || (!answered.empty() && !holdsRow(vm, *recording, script[answered.back() - 1]))) {
            return;
        }
        if (held.size() < 3 && vm.isLiveInterpreting()) {
            return;
        }
        const auto newest = std::prev(held.end());
        const QByteArray bytes = newest->second;
        answered.push_back(newest->first);
        held.erase(newest);
        harness.openai.http().releaseWhere([&](const support::FakeHttpServer::Request& request) {
            const std::optional<support::FakeHttpServer::Part> file = request.part("file");
            return file && file->body == bytes;
        });
    });
    releasing.start(20);
    harness.gemini.setInteractionResponder(
        [&](const QByteArray& audio, const QString& mimeType) { return transcriber.answerInteraction(audio, mimeType); });
    // Each chunk's text comes back translated with its number; anything else (the title) gets a title.
    // The counterpart speaks Japanese into the microphone: its text is translated into Chinese.
    harness.openai.setResponder(support::FakeOpenAIService::Endpoint::responses, [](const support::FakeHttpServer::Request& request) {
        const auto found = QRegularExpression(u"これは(\\d+)ばんめです"_s).match(QString::fromUtf8(request.body));
        const QString text = found.hasMatch() ? u"这是第%1句"_s.arg(found.captured(1)) : u"计划讨论"_s;
        return support::FakeHttpServer::Response::json(200, support::FakeOpenAIService::responsesBody({text}, std::pair{3, 2}));
    });
    vm.editSettings([&](TranslatorSettings& settings) {
        settings.liveEngine = LiveInterpretationEngine::chunkedFallback;
        settings.captureMode = AudioCaptureMode::microphone;
        settings.chunkSeconds = 0.8;
        settings.models.set(fileModel, ModelJob::fileTranscribe, settings.activeMode);
        settings.geminiAPIKey = harness.gemini.apiKey();
    });
    support::ClockPump pump(harness.fixture.clock);

    vm.toggleSession();
    ASSERT_TRUE(vm.activeRecordingID());
    const QUuid id = *vm.activeRecordingID();
    recording = id;
    ASSERT_TRUE(support::waitUntil([&] { return !vm.isStartingSession(); }));
    ASSERT_TRUE(vm.isLiveInterpreting());
    EXPECT_EQ(vm.statusText(), u"切片同传中"_s);
    ASSERT_TRUE(support::waitUntil([&] { return vm.levelSampleCount() >= 3; }));

    {
        support::ClipPlayer player(support::microphoneSink, clip->path);
        ASSERT_TRUE(player.started());
        ASSERT_TRUE(support::waitUntil([&] { return !player.isPlaying(); }, int(clip->seconds * 1000) + 30000));
    }
    // The last chunk holding speech is in the recorder's hands; a little silence follows it.
    const int takenBeforeStop = vm.activeLiveChunkSequence();
    EXPECT_GT(takenBeforeStop, 3);
    vm.toggleSession();
    EXPECT_FALSE(vm.isLiveInterpreting());
    ASSERT_TRUE(support::waitUntil([&] { return !vm.activeRecordingID(); }, 30000));
    EXPECT_EQ(vm.statusText(), u"同声传译已保存到历史"_s);
    EXPECT_EQ(vm.processedChunkCount() + vm.skippedChunkCount(), vm.activeLiveChunkSequence());
    EXPECT_EQ(transcriber.unreadableFiles(), 0);
    ASSERT_GE(transcriber.heard().size(), 3);
    // The rows as the window shows them, in the order spoken.
    const auto shown = std::find_if(vm.recordings().begin(), vm.recordings().end(),
                                    [&](const RecordingEntry& e) { return e.id == id; });
    ASSERT_NE(shown, vm.recordings().end());
    QStringList shownRows;
    for (const TranscriptSegment& segment : shown->segments) {
        shownRows << segment.sourceText;
    }
    EXPECT_EQ(shownRows, transcriber.heard());
    // The silent chunks between the utterances are skipped, not failures.
    EXPECT_GT(vm.skippedChunkCount(), 0);
    EXPECT_EQ(vm.lastError(), std::nullopt) << vm.lastError().value_or(QString()).toStdString();
    // Every chunk went to the service the model names, and none to the other.
    const auto openAIFiles = std::count_if(
        harness.openai.requests().begin(), harness.openai.requests().end(),
        [](const support::FakeHttpServer::Request& request) { return request.path().endsWith("/audio/transcriptions"); });
    const auto geminiFiles =
        qsizetype(harness.gemini.requests(support::FakeGeminiService::Endpoint::interactions).size());
    EXPECT_EQ(gemini ? geminiFiles : openAIFiles, vm.activeLiveChunkSequence());
    EXPECT_EQ(gemini ? openAIFiles : geminiFiles, 0);

    // From disk.
    vm.recordingsLibrary().waitForPendingWrites();
    const QByteArray index = harness.fixture.supportFile(u"recordings.json"_s);
    const LossyRecordingEntryList stored = LossyRecordingEntryList::fromJson(index, harness.fixture.clock.now());
    const auto found = std::find_if(stored.entries.begin(), stored.entries.end(),
                                    [&](const RecordingEntry& e) { return e.id == id; });
    ASSERT_NE(found, stored.entries.end());
    const RecordingEntry& entry = *found;
    EXPECT_EQ(entry.status, RecordingStatus::complete);
    EXPECT_EQ(entry.kind, RecordingKind::live);
    EXPECT_EQ(entry.captureMode, AudioCaptureMode::microphone);
    EXPECT_TRUE(entry.replayStopRequestedAt);
    // One row per chunk that held speech, in the order spoken, each translated.
    QStringList rows;
    for (const TranscriptSegment& segment : entry.segments) {
        rows << segment.sourceText;
        const auto number = QRegularExpression(u"これは(\\d+)ばんめです"_s).match(segment.sourceText);
        ASSERT_TRUE(number.hasMatch()) << segment.sourceText.toStdString();
        EXPECT_EQ(segment.translatedText, u"这是第%1句"_s.arg(number.captured(1)));
        EXPECT_EQ(segment.status, TranscriptSegment::SegmentStatus::complete);
    }
    EXPECT_EQ(rows, transcriber.heard());
    if (order == AnswerOrder::reversed) {
        EXPECT_TRUE(held.empty());
        // Some answer came back before that of a chunk spoken earlier.
        EXPECT_FALSE(std::is_sorted(answered.begin(), answered.end())) << answered.size();
    }

    // The merged audio covers the whole session; the utterances lie in it as they were spoken.
    ASSERT_EQ(entry.relativeAudioPath, u"Recordings/"_s + uuidText(id) + u".m4a"_s);
    const QString merged = harness.fixture.supportPath(*entry.relativeAudioPath);
    EXPECT_EQ(entry.byteSize, QFileInfo(merged).size());
    const std::optional<support::DecodedAudio> audio = support::decodeAudioFile(merged);
    ASSERT_TRUE(audio);
    EXPECT_NEAR(audio->seconds(), entry.duration, 0.5);
    const std::vector<float> heard = audio->channel(0);
    const std::optional<double> first = support::firstSoundIn(heard, audio->sampleRate);
    ASSERT_TRUE(first);
    const double offset = *first - clip->utterances.front().start;
    for (const support::SpokenUtterance& utterance : clip->utterances) {
        SCOPED_TRACE(utterance.text.toStdString());
        const std::optional<double> start = support::firstSoundIn(heard, audio->sampleRate, offset + utterance.start - 0.3);
        ASSERT_TRUE(start);
        EXPECT_NEAR(*start, offset + utterance.start, 0.3);
    }

    // Nothing is left behind: no chunk beside the merged file, nothing in the private folder.
    const QStringList recordings = QDir(harness.fixture.supportPath(u"Recordings"_s)).entryList(QDir::Files);
    EXPECT_EQ(recordings, QStringList{uuidText(id) + u".m4a"_s});
    EXPECT_TRUE(QDir(privateTempFolder()).entryList(QDir::Files).isEmpty())
        << QDir(privateTempFolder()).entryList(QDir::Files).join(u", "_s).toStdString();
    EXPECT_TRUE(support::scratchFiles(harness.fixture.supportFolder()).isEmpty())
        << support::scratchFiles(harness.fixture.supportFolder()).join(u", "_s).toStdString();
    EXPECT_EQ(support::debugEntriesTitled(vm, u"同传音频已合并"_s).size(), 1u);
}

TEST(LiveSessionChunkedTest, SpeechIntoTheMicrophoneBecomesOneRowPerChunkAndOneMergedRecording)
{
    speakIntoAChunkedSession(u"gpt-4o-mini-transcribe"_s);
}

TEST(LiveSessionChunkedTest, WithAGeminiFileModelEveryChunkGoesThroughGemini)
{
    speakIntoAChunkedSession(u"gemini-3.5-transcribe"_s);
}

TEST(LiveSessionChunkedTest, AnswersThatComeBackNewestFirstAreFiledInTheOrderSpoken)
{
    speakIntoAChunkedSession(u"gpt-4o-mini-transcribe"_s, AnswerOrder::reversed);
}

// Loud 20 ms windows of samples between from and until, in seconds.
int loudWindows(const std::vector<float>& samples, int sampleRate, double from, double until)
{
    const auto window = std::size_t(sampleRate / 50);
    int loud = 0;
    for (auto start = std::size_t(std::max(0.0, from) * sampleRate);
         start + window <= samples.size() && double(start) / sampleRate < until; start += window) {
        loud += support::holdsSpeech(std::span(samples).subspan(start, window), sampleRate) ? 1 : 0;
    }
    return loud;
}

// The translation service turns the session's handshake down only while the counterpart is
// already speaking: the session falls back to chunks of the recorder that already runs, and the
// utterance spoken across the switch is kept whole.
TEST(LiveSessionChunkedTest, AFallbackInTheMiddleOfAnUtteranceKeepsItWholeAndGoesOnInChunks)
{
    support::WholeSessionRig rig;
    if (const std::optional<QString> missing = rig.missing()) {
        GTEST_SKIP() << missing->toStdString();
    }
    TranslatorViewModel& vm = *rig.vm;
    ManualClock& clock = rig.harness->fixture.clock;
    support::FakeWebSocketServer& realtime = rig.harness->realtime;

    const support::SpeechClip clip = rig.speak(
        u"counterpart"_s, u"ja"_s,
        {u"きょうは あたらしい けいかくを はなします"_s, u"よろしく おねがいします"_s, u"ありがとうございました"_s});
    ASSERT_FALSE(HasFailure());
    QStringList script;
    for (int i = 1; i <= 10; ++i) {
        script << u"これは%1ばんめです"_s.arg(i);
    }
    const ListedChunks listed(vm);
    support::ChunkTranscriber transcriber(script, [&](const QByteArray& audio) { return listed.placeOf(audio); });
    rig.harness->openai.setResponder(support::FakeOpenAIService::Endpoint::transcriptions,
                                     [&](const support::FakeHttpServer::Request& request) { return transcriber.answer(request); });
    rig.harness->openai.setResponder(support::FakeOpenAIService::Endpoint::responses, [](const support::FakeHttpServer::Request& request) {
        const auto found = QRegularExpression(u"これは(\\d+)ばんめです"_s).match(QString::fromUtf8(request.body));
        const QString text = found.hasMatch() ? u"这是第%1句"_s.arg(found.captured(1)) : u"计划讨论"_s;
        return support::FakeHttpServer::Response::json(200, support::FakeOpenAIService::responsesBody({text}, std::pair{3, 2}));
    });
    realtime.refuseHandshakes({u"/v1/realtime/translations"_s, std::nullopt, std::nullopt});
    realtime.holdRefusals(true);
    vm.editSettings([](TranslatorSettings& settings) {
        settings.liveEngine = LiveInterpretationEngine::realtimeTranslation;
        settings.captureMode = AudioCaptureMode::microphone;
        settings.chunkSeconds = 0.8;
    });
    rig.startPump();

    // When each chunk arrived, by its number.
    std::vector<Date> arrivals;
    QObject watching;
    vm.observe(TranslatorViewModel::Field::activeLiveChunkSequence, &watching, [&] {
        if (vm.activeLiveChunkSequence() == int(arrivals.size()) + 1) {
            arrivals.push_back(clock.now());
        }
    });
    // The capture begins between the press and the recorder's report that it runs.
    const AudioChunkRecorder& recorder = vm.microphoneRecorder();
    rig.pump->catchUp();
    const Date pressed = clock.now();
    vm.toggleSession();
    ASSERT_TRUE(vm.activeRecordingID());
    const QUuid id = *vm.activeRecordingID();
    ASSERT_TRUE(support::waitUntil([&] { return recorder.isRunning(); }));
    ASSERT_TRUE(support::waitUntil([&] { return realtime.heldRefusalCount() == 1; }));

    {
        support::ClipPlayer player(support::microphoneSink, clip.path);
        ASSERT_TRUE(player.started());
        // The refusal arrives once the first utterance is heard.
        ASSERT_TRUE(support::waitUntil([&] { return vm.inputLevel() > 0.02; }));
        EXPECT_TRUE(vm.isStartingSession());
        realtime.releaseRefusals();
        ASSERT_TRUE(rig.settled());
        EXPECT_TRUE(vm.isLiveInterpreting());
        EXPECT_EQ(vm.activeLiveEngine(), LiveInterpretationEngine::chunkedFallback);
        EXPECT_EQ(vm.liveNotice(), u"Realtime 连接失败，已自动切换为切片模式（字幕延迟会略高）。"
                                   u"OpenAI 拒绝了连接：Key 已收到，但此账号无权访问该接口。"_s);
        EXPECT_TRUE(recorder.isRunning()) << "the running recorder goes on";
        ASSERT_TRUE(support::waitUntil([&] { return !player.isPlaying(); }, int(clip.seconds * 1000) + 30000));
    }
    vm.toggleSession();
    EXPECT_FALSE(vm.isLiveInterpreting());
    // The capture ends at the latest when the stop's closing steps are over.
    ASSERT_TRUE(support::waitUntil([&] { return !vm.stoppingRecordingID(); }, 30000));
    rig.pump->catchUp();
    const Date stoppedAt = clock.now();
    ASSERT_TRUE(support::waitUntil([&] { return !vm.activeRecordingID(); }, 30000));
    EXPECT_EQ(vm.statusText(), u"同声传译已保存到历史"_s);
    EXPECT_EQ(vm.processedChunkCount() + vm.skippedChunkCount(), vm.activeLiveChunkSequence());
    EXPECT_EQ(transcriber.unreadableFiles(), 0);
    ASSERT_FALSE(transcriber.heard().isEmpty());
    EXPECT_EQ(support::debugEntriesTitled(vm, u"Realtime 不可用，切换兼容切片"_s).size(), 1u);
    // No socket stays open: the refused translation opened none, and no source stream followed.
    EXPECT_EQ(realtime.refusedCount(), 1);
    EXPECT_EQ(realtime.openConnectionCount(), 0);
    EXPECT_EQ(rig.harness->gemini.live().openConnectionCount(), 0);

    const std::optional<RecordingEntry> entry = rig.storedEntry(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->status, RecordingStatus::complete);
    EXPECT_EQ(entry->kind, RecordingKind::live);
    // The rows are the chunked engine's, one per chunk that held speech, each translated; the
    // running recorder's chunks are dated by the length it cuts them to.
    ASSERT_EQ(int(arrivals.size()), vm.activeLiveChunkSequence());
    QStringList rows;
    for (const TranscriptSegment& segment : entry->segments) {
        rows << segment.sourceText;
        ASSERT_GE(segment.sequence, 1);
        ASSERT_LE(segment.sequence, qint64(arrivals.size()));
        EXPECT_EQ(segment.startedAt, arrivals[std::size_t(segment.sequence - 1)] - 12.0);
        const auto number = QRegularExpression(u"これは(\\d+)ばんめです"_s).match(segment.sourceText);
        ASSERT_TRUE(number.hasMatch()) << segment.sourceText.toStdString();
        EXPECT_EQ(segment.translatedText, u"这是第%1句"_s.arg(number.captured(1)));
        EXPECT_EQ(segment.status, TranscriptSegment::SegmentStatus::complete);
    }
    EXPECT_EQ(rows, transcriber.heard());

    // The merged audio is as long as the time recorded and holds every utterance whole, the one
    // spoken across the switch included.
    ASSERT_EQ(entry->relativeAudioPath, u"Recordings/"_s + uuidText(id) + u".m4a"_s);
    const QString merged = rig.harness->fixture.supportPath(*entry->relativeAudioPath);
    EXPECT_EQ(entry->byteSize, QFileInfo(merged).size());
    const std::optional<support::DecodedAudio> audio = support::decodeAudioFile(merged);
    ASSERT_TRUE(audio);
    // Against the wall clock the capture stream's start-up counts too (the search for an
    // echo-cancelled source first), so the file is no longer than from the press to the end of
    // the stop, both read from a clock brought up to real time (a loaded machine delays the
    // pump's steps); a gap at the switch would show in the places of the utterances below.
    EXPECT_LE(audio->seconds(), stoppedAt.secondsSince(pressed) + 0.25);
    EXPECT_NEAR(audio->seconds(), entry->duration, 0.5);
    const std::optional<support::DecodedAudio> spoken = support::decodeAudioFile(clip.path);
    ASSERT_TRUE(spoken);
    const std::vector<float> heard = audio->channel(0);
    const std::vector<float> said = spoken->channel(0);
    const std::optional<double> first = support::firstSoundIn(heard, audio->sampleRate);
    ASSERT_TRUE(first);
    const double offset = *first - clip.utterances.front().start;
    for (const support::SpokenUtterance& utterance : clip.utterances) {
        SCOPED_TRACE(utterance.text.toStdString());
        const std::optional<double> start = support::firstSoundIn(heard, audio->sampleRate, offset + utterance.start - 0.3);
        ASSERT_TRUE(start);
        EXPECT_NEAR(*start, offset + utterance.start, 0.3);
        // As much of it is loud as in what was played.
        const int loudSaid = loudWindows(said, spoken->sampleRate, utterance.start, utterance.end);
        const int loudHeard = loudWindows(heard, audio->sampleRate, *start - 0.1, *start + (utterance.end - utterance.start) + 0.1);
        EXPECT_NEAR(loudHeard, loudSaid, std::max(3, loudSaid / 10));
    }

    // Nothing is left behind.
    const QStringList recordings = QDir(rig.harness->fixture.supportPath(u"Recordings"_s)).entryList(QDir::Files);
    EXPECT_EQ(recordings, QStringList{uuidText(id) + u".m4a"_s});
    EXPECT_TRUE(QDir(privateTempFolder()).entryList(QDir::Files).isEmpty())
        << QDir(privateTempFolder()).entryList(QDir::Files).join(u", "_s).toStdString();
    EXPECT_TRUE(support::scratchFiles(rig.harness->fixture.supportFolder()).isEmpty())
        << support::scratchFiles(rig.harness->fixture.supportFolder()).join(u", "_s).toStdString();
}

} // namespace
