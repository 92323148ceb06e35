// A whole live session on the chunked engine: real speech played into the microphone of a sound
// server of the test's own, each chunk transcribed by a fake that answers what it hears, the
// recording stopped by the session button and read back from disk. It takes several seconds of
// real speech; that is its reason to run longer than a second.
#include "session/live/live_engine.h"

#include "base/support_paths.h"
#include "base/uuid_text.h"
#include "records/lossy_recording_entry_list.h"
#include "session/core/translator_view_model.h"
#include "session/live_session_harness.h"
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
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace aurelin;
namespace support = aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Where the first loud 20 ms window of samples starts, in seconds; nothing when none is loud.
std::optional<double> firstSound(const std::vector<float>& samples, int sampleRate, double from = 0)
{
    const auto window = std::size_t(sampleRate / 50);
    for (auto start = std::size_t(from * sampleRate); start + window <= samples.size(); start += window) {
        if (support::holdsSpeech(std::span(samples).subspan(start, window), sampleRate)) {
            return double(start) / sampleRate;
        }
    }
    return std::nullopt;
}

TEST(LiveSessionChunkedTest, SpeechIntoTheMicrophoneBecomesOneRowPerChunkAndOneMergedRecording)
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
    support::ChunkTranscriber transcriber(script);
    harness.openai.setResponder(support::FakeOpenAIService::Endpoint::transcriptions,
                                [&](const support::FakeHttpServer::Request& request) { return transcriber.answer(request); });
    // Each chunk's text comes back translated with its number; anything else (the title) gets a title.
    // The counterpart speaks Japanese into the microphone: its text is translated into Chinese.
    harness.openai.setResponder(support::FakeOpenAIService::Endpoint::responses, [](const support::FakeHttpServer::Request& request) {
        const auto found = QRegularExpression(u"これは(\\d+)ばんめです"_s).match(QString::fromUtf8(request.body));
        const QString text = found.hasMatch() ? u"这是第%1句"_s.arg(found.captured(1)) : u"计划讨论"_s;
        return support::FakeHttpServer::Response::json(200, support::FakeOpenAIService::responsesBody({text}, std::pair{3, 2}));
    });
    vm.editSettings([](TranslatorSettings& settings) {
        settings.liveEngine = LiveInterpretationEngine::chunkedFallback;
        settings.captureMode = AudioCaptureMode::microphone;
        settings.chunkSeconds = 0.8;
    });
    support::ClockPump pump(harness.fixture.clock);

    vm.toggleSession();
    ASSERT_TRUE(vm.activeRecordingID());
    const QUuid id = *vm.activeRecordingID();
    ASSERT_TRUE(support::waitUntil([&] { return !vm.isStartingSession(); }, 15000));
    ASSERT_TRUE(vm.isLiveInterpreting());
    EXPECT_EQ(vm.statusText(), u"切片同传中"_s);
    ASSERT_TRUE(support::waitUntil([&] { return vm.levelSampleCount() >= 3; }, 10000));

    {
        support::ClipPlayer player(support::microphoneSink, clip->path);
        ASSERT_TRUE(player.started());
        ASSERT_TRUE(support::waitUntil([&] { return !player.isPlaying(); }, int(clip->seconds * 1000) + 15000));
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

    // From disk.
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

    // The merged audio covers the whole session; the utterances lie in it as they were spoken.
    ASSERT_EQ(entry.relativeAudioPath, u"Recordings/"_s + uuidText(id) + u".m4a"_s);
    const QString merged = harness.fixture.supportPath(*entry.relativeAudioPath);
    EXPECT_EQ(entry.byteSize, QFileInfo(merged).size());
    const std::optional<support::DecodedAudio> audio = support::decodeAudioFile(merged);
    ASSERT_TRUE(audio);
    EXPECT_NEAR(audio->seconds(), entry.duration, 0.5);
    const std::vector<float> heard = audio->channel(0);
    const std::optional<double> first = firstSound(heard, audio->sampleRate);
    ASSERT_TRUE(first);
    const double offset = *first - clip->utterances.front().start;
    for (const support::SpokenUtterance& utterance : clip->utterances) {
        SCOPED_TRACE(utterance.text.toStdString());
        const std::optional<double> start = firstSound(heard, audio->sampleRate, offset + utterance.start - 0.3);
        ASSERT_TRUE(start);
        EXPECT_NEAR(*start, offset + utterance.start, 0.3);
    }

    // Nothing is left behind: no chunk beside the merged file, nothing in the private folder.
    const QStringList recordings = QDir(harness.fixture.supportPath(u"Recordings"_s)).entryList(QDir::Files);
    EXPECT_EQ(recordings, QStringList{uuidText(id) + u".m4a"_s});
    EXPECT_TRUE(QDir(privateTempFolder()).entryList(QDir::Files).isEmpty())
        << QDir(privateTempFolder()).entryList(QDir::Files).join(u", "_s).toStdString();
    EXPECT_EQ(support::debugEntriesTitled(vm, u"同传音频已合并"_s).size(), 1u);
}

} // namespace
