/*
 * Runs the real exporter on short synthesized recordings and reads the resulting MP4 back: its
 * streams, picture ticks, first picture and sound. Each test builds a source whose sound is a
 * plain sine, exports it into a separate destination folder, then checks the progress reports and
 * the files left behind. The expected picture times come from the replay's own timeline and
 * sequence, while the sound is measured after taking out the known sine, so that the cue tones can
 * be told from the recording. The failing exports must leave an earlier destination file unchanged
 * and no temporary file in either folder.
 */
#include "replay/recording_replay_video_exporter.h"

#include "base/support_paths.h"
#include "platform/audio_composition.h"
#include "platform/audio_file_decoder.h"
#include "platform/worker_thread_task.h"
#include "replay/recording_replay_cue.h"
#include "replay/recording_replay_export_error.h"
#include "replay/recording_replay_sequence.h"
#include "replay/recording_replay_timeline.h"
#include "support/await_task.h"
#include "support/movie_reading.h"
#include "support/scoped_environment.h"
#include "support/sound_files.h"
#include "views/design/palette.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using Payload = TranscriptEvent::Payload;

namespace {

// Events and cards are dated as this instant plus an offset, so an offset of 2.4 means 2.4 s into
// the recording.
constexpr Date videoExporterCreated{787000000.0};
// The fixture's WAV and the fit in rmsBesideRecording must use the same frequency, or the
// recording would count as leftover sound.
constexpr double recordingTone = 200; // Hz, far below the cue tones' 480 … 880 Hz

// Leaves the event log and the skin for the caller to set. The duration is only what the recording
// claims; the file at audioPath is not looked at here.
RecordingReplaySource videoExporterSourceOf(SessionLabel mode, const QString& audioPath, double seconds)
{
    RecordingReplaySource source;
    source.recording.id = QUuid::createUuid();
    source.recording.createdAt = videoExporterCreated;
    source.recording.mode = mode;
    source.recording.title = u"周会"_s;
    source.recording.duration = seconds;
    source.recording.replayStartupDuration = 1.0;
    source.recording.captureMode = AudioCaptureMode::mixed;
    source.recording.language = RecognitionLanguage::japanese;
    source.audioPath = audioPath;
    return source;
}

// Appends the three events of one sentence: its text at the given second, its closing 0.3 s later
// and its translation 0.6 s later.
void addSentence(TranscriptEventLog& log, double at, const QString& text, const QString& translation)
{
    log.events.append(TranscriptEvent::make(videoExporterCreated + at, CaptureChannel::system, Payload::sourceDelta(text)));
    // The sentence is known by the id of its first event, so this is read while that event is
    // still the last in the log.
    const SentenceID id{log.events.constLast().id};
    log.events.append(
        TranscriptEvent::make(videoExporterCreated + at + 0.3, CaptureChannel::system, Payload::sentenceClosed(id, BoundaryReason::punctuation)));
    log.events.append(TranscriptEvent::make(videoExporterCreated + at + 0.6, CaptureChannel::system,
                                            Payload::sentenceTranslated(id, translation, TranslationOrigin::refined)));
}

ResponseSuggestion card(double at, const QString& question)
{
    ResponseSuggestion suggestion;
    suggestion.id = QUuid::createUuid();
    suggestion.createdAt = videoExporterCreated + at;
    suggestion.kind = AnswerKind::expansion(u"换个说法"_s);
    suggestion.question = question;
    suggestion.replies.push_back({QUuid::createUuid(), u"はい、来週の火曜日なら大丈夫です。"_s, u"好的，下周二可以。"_s});
    return suggestion;
}

// The tick of each instant the export draws: of instants on one tick, one picture.
std::vector<std::int64_t> expectedTicks(const RecordingReplaySource& source, double duration,
                                        std::size_t* instantCount = nullptr)
{
    // Takes the same source the export gets, so a change to the schedule moves the expected ticks
    // too; the literal times in the tests are what pin it down.
    RecordingReplayTimeline timeline(source);
    const RecordingReplaySequence sequence(source.recording, duration, timeline.contentDuration(duration));
    const std::vector<double> instants = sequence.frameTimes(timeline.videoFrameTimes(sequence.contentDuration()));
    // Counted before the duplicates go, so that a caller can tell whether any instants shared a
    // tick.
    if (instantCount != nullptr) {
        *instantCount = instants.size();
    }
    std::vector<std::int64_t> ticks;
    for (const double t : instants) {
        ticks.push_back(mediaTicks(t));
    }
    // std::unique drops only neighbouring equals, so this relies on the instants being in
    // ascending order.
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    return ticks;
}

// Duplicates are kept on purpose: a picture written twice on one tick then makes the list differ
// from expectedTicks. The raw pts are compared with mediaTicks, so both must count in the same
// unit.
std::vector<std::int64_t> videoTicks(const QString& path)
{
    const aurelin::testing::MovieContents movie = aurelin::testing::readMovie(path);
    std::vector<std::int64_t> ticks;
    for (const aurelin::testing::MoviePacket& packet : movie.packets) {
        if (movie.streams.at(std::size_t(packet.stream)).kind == u"video"_s) {
            ticks.push_back(packet.pts);
        }
    }
    // Packets are stored in decoding order, which may differ from the order of showing.
    std::sort(ticks.begin(), ticks.end());
    return ticks;
}

// The file's sound, mono at 48 kHz (or the rate asked for).
std::vector<float> decodedSound(const QString& path, int sampleRate = 48000)
{
    auto decoder = AudioFileDecoder::open(path, AudioFileDecoder::Output{sampleRate, 1});
    std::vector<float> sound;
    PlanarAudioBuffer block;
    // Takes blocks of at most 4800 frames, 0.1 s at 48 kHz, until the decoder has no more.
    while (decoder->read(block, 4800)) {
        sound.insert(sound.end(), block.channel(0).begin(), block.channel(0).end());
    }
    return sound;
}

// A half-open range of sample indices: from is included, to is not.
struct Window {
    std::size_t from = 0;
    std::size_t to = 0;
};

Window window(const std::vector<float>& sound, double from, double to)
{
    // Assumes 48 kHz, so 0.5 s is sample 24000. Negative times become 0 and times past the end
    // become the sound's length, so a window wholly beyond the end is empty rather than out of
    // bounds.
    const auto at = [&](double seconds) { return std::min(sound.size(), std::size_t(std::max(0.0, seconds) * 48000)); };
    return {at(from), at(to)};
}

double rms(const std::vector<float>& sound, double from, double to)
{
    const Window w = window(sound, from, to);
    double sum = 0;
    for (std::size_t i = w.from; i < w.to; ++i) {
        sum += double(sound[i]) * sound[i];
    }
    // An empty window gives 0 instead of a division by zero.
    return w.to > w.from ? std::sqrt(sum / double(w.to - w.from)) : 0;
}

// The RMS of what is left once the recording's sine (at whatever phase and level) is taken
// out: the cue tones and noise.
double rmsBesideRecording(const std::vector<float>& sound, double from, double to)
{
    const Window w = window(sound, from, to);
    // Sums for a least-squares fit of a·sin + b·cos to the window. A sine of any phase and level
    // is such a mix, so the recording's delay and gain need not be known.
    double s = 0;
    double c = 0;
    double ss = 0;
    double cc = 0;
    double sc = 0;
    for (std::size_t i = w.from; i < w.to; ++i) {
        const double phase = 2 * std::numbers::pi * recordingTone * double(i) / 48000;
        s += sound[i] * std::sin(phase);
        c += sound[i] * std::cos(phase);
        ss += std::sin(phase) * std::sin(phase);
        cc += std::cos(phase) * std::cos(phase);
        sc += std::sin(phase) * std::cos(phase);
    }
    // Solves the two equations by Cramer's rule. On an empty window det is 0 and a and b are NaN,
    // but the loop below then never uses them and the result is 0.
    const double det = ss * cc - sc * sc;
    const double a = (s * cc - c * sc) / det;
    const double b = (c * ss - s * sc) / det;
    double sum = 0;
    for (std::size_t i = w.from; i < w.to; ++i) {
        // The phase counts from the start of the sound, exactly as in the fit above; any other
        // origin would make a and b wrong.
        const double phase = 2 * std::numbers::pi * recordingTone * double(i) / 48000;
        const double rest = sound[i] - a * std::sin(phase) - b * std::cos(phase);
        sum += rest * rest;
    }
    return w.to > w.from ? std::sqrt(sum / double(w.to - w.from)) : 0;
}

// Where in from … to (seconds) the cue tone best matches the sound at the tone's own rate.
double toneOnset(const std::vector<float>& sound, RecordingReplayCue::Kind kind, double from, double to)
{
    // The sound must already be at the cue's sample rate, since the two are multiplied sample by
    // sample.
    const std::vector<float> tone = RecordingReplayCue::samples(kind);
    const auto first = std::size_t(from * RecordingReplayCue::sampleRate);
    const auto last = std::size_t(to * RecordingReplayCue::sampleRate);
    double best = -1;
    std::size_t bestLag = first;
    // Tries each lag in turn, both ends included, and stops early where the tone would run past
    // the end of the sound.
    for (std::size_t lag = first; lag <= last && lag + tone.size() <= sound.size(); ++lag) {
        double sum = 0;
        for (std::size_t i = 0; i < tone.size(); ++i) {
            sum += double(tone[i]) * sound[lag + i];
        }
        // Only a strictly better match replaces the best, so the earliest of equal lags wins. If
        // none beats the starting value, the result is the start of the search.
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    return double(bestLag) / RecordingReplayCue::sampleRate;
}

// Compares each colour channel on its own and ignores alpha. The tolerance takes up what lossy
// video coding does to a flat colour.
bool videoExporterNear(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Keeps the source media and the destination in different folders, so that a listing of the
// destination shows only what the test or the export put there.
class RecordingReplayVideoExporterTest : public ::testing::Test {
protected:
    RecordingReplayVideoExporterTest() : runtimeEnvironment("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path())) {}

    QString media(const QString& name) const { return QDir(mediaFolder.path()).filePath(name); }
    QString destinationIn(const QString& name) const { return QDir(destinationFolder.path()).filePath(name); }

    // A recording of a sine at 200 Hz.
    QString recording(double seconds)
    {
        // The name is fixed, so a second call in one test overwrites the first recording.
        const QString path = media(u"recording.wav"_s);
        test::writeWav(path, {test::sine(recordingTone, 0.3, 48000, seconds)}, 48000);
        return path;
    }

    // A short assist session in `night`: a few sentences and two answer cards over six seconds.
    RecordingReplaySource assistFixture()
    {
        // The last event comes at 4.1 + 0.6 = 4.7 s, so everything falls within the six seconds of
        // sound.
        RecordingReplaySource source = videoExporterSourceOf(SessionLabel::assist, recording(6.0), 6.0);
        source.skin = Skin::night;
        TranscriptEventLog log;
        addSentence(log, 0.8, u"来週の予定を確認します。"_s, u"确认一下下周的安排。"_s);
        addSentence(log, 2.4, u"火曜日は大丈夫ですか。"_s, u"周二可以吗？"_s);
        addSentence(log, 4.1, u"資料を送ります。"_s, u"我会发资料。"_s);
        source.eventLog = log;
        source.recording.suggestions = {card(2.9, u"周二可以吗？"_s), card(4.6, u"资料什么时候发？"_s)};
        return source;
    }

    // An interpretation whose first words arrive 0.4 ms in: their instant and the audio's start
    // fall on one tick of the video.
    RecordingReplaySource sameTickFixture()
    {
        // At 600 ticks a second 0.4 ms is 0.24 of a tick, too little to reach the next one.
        RecordingReplaySource source = videoExporterSourceOf(SessionLabel::interpret, recording(1.0), 1.0);
        TranscriptEventLog log;
        log.events.append(TranscriptEvent::make(videoExporterCreated + 0.0004, CaptureChannel::system, Payload::sourceDelta(u"はい。"_s)));
        const SentenceID id{log.events.constLast().id};
        log.events.append(TranscriptEvent::make(videoExporterCreated + 0.6, CaptureChannel::system,
                                                Payload::sentenceClosed(id, BoundaryReason::punctuation)));
        source.eventLog = log;
        return source;
    }

    // Hidden files are listed too, since a leftover temporary file may have a name starting with a
    // dot.
    [[nodiscard]] QStringList privateFiles() const
    {
        return QDir(privateTempFolder()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    [[nodiscard]] QStringList destinationFiles() const
    {
        return QDir(destinationFolder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Blocks until the export has ended and lets its exception through, which the failure tests
    // rely on. The token is passed by value: the cancel test needs copies to share their state.
    void exportTo(const RecordingReplaySource& source, double duration, const QString& destination,
                  std::function<void(double)> progress, CancelToken token = {})
    {
        aurelin::testing::awaitTask(
            RecordingReplayVideoExporter::export_(source, duration, destination, std::move(progress), token));
    }

    // The order matters: members are built as declared, so the folder exists before the variable
    // is pointed at it, and the variable is restored before the folder is removed.
    QTemporaryDir runtime;
    aurelin::testing::ScopedEnvironment runtimeEnvironment;
    QTemporaryDir mediaFolder;
    QTemporaryDir destinationFolder;
};

// Encodes about 30 pictures at 1920 × 1080 with the real canvas, encoder and assembler: a few
// seconds in a debug build.
TEST_F(RecordingReplayVideoExporterTest, AnAssistReplayBecomesAnMp4WithItsFramesSoundAndTones)
{
    const RecordingReplaySource source = assistFixture();
    const QString destination = destinationIn(u"周会-回放.mp4"_s);
    {
        // An older file at the destination shows when it is replaced. The block closes the file,
        // so its bytes are on disk before the export starts.
        QFile old(destination);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old bytes");
    }
    // The umask belongs to the whole process, so it is set only around the export and put back
    // before any check can leave the test.
    const mode_t savedUmask = ::umask(027);
    std::vector<double> progress;
    QByteArray destinationAtFirstProgress;
    exportTo(source, 6.0, destination, [&](double value) {
        // Looks at the destination once, when the first picture is reported: the old bytes must
        // still be there, so the new movie may only take their place later.
        if (progress.empty()) {
            QFile file(destination);
            if (file.open(QIODevice::ReadOnly)) {
                destinationAtFirstProgress = file.readAll();
            }
        }
        progress.push_back(value);
    });
    ::umask(savedUmask);

    EXPECT_EQ(destinationAtFirstProgress, QByteArray("old bytes"));
    EXPECT_EQ(privateFiles(), QStringList());
    EXPECT_EQ(destinationFiles(), QStringList{u"周会-回放.mp4"_s});
    // The saved file is the user's like any other new file, not owner-only.
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(destination).constData(), &status), 0);
    // An ordinary new file gets 0666 with the umask's bits removed: 0666 & ~0027 = 0640. A file
    // kept at a temporary file's 0600 would fail here.
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    const aurelin::testing::MovieContents movie = aurelin::testing::readMovie(destination);
    ASSERT_EQ(movie.streams.size(), 2u);
    int videos = 0;
    int audios = 0;
    for (const aurelin::testing::MovieStream& stream : movie.streams) {
        // Whatever is not video is counted as audio; the codec check then catches a stream of some
        // other kind.
        if (stream.kind == u"video"_s) {
            ++videos;
            EXPECT_EQ(stream.codec, u"h264"_s);
            EXPECT_EQ(stream.width, 1920);
            EXPECT_EQ(stream.height, 1080);
        } else {
            ++audios;
            EXPECT_EQ(stream.codec, u"aac"_s);
        }
    }
    EXPECT_EQ(videos, 1);
    EXPECT_EQ(audios, 1);

    RecordingReplayTimeline timeline(source);
    const RecordingReplaySequence sequence(source.recording, 6.0, timeline.contentDuration(6.0));
    const std::vector<std::int64_t> ticks = expectedTicks(source, 6.0);
    EXPECT_EQ(videoTicks(destination), ticks);
    ASSERT_FALSE(ticks.empty());
    // One tick is 1/600 s, so the last picture may be off by a single tick at most.
    EXPECT_NEAR(double(ticks.back()) / 600, sequence.finishTime() + 6.0, 1.0 / 600);

    const std::size_t n = ticks.size();
    // One report for each picture, then one at 0.98 and one at 1.0.
    ASSERT_EQ(progress.size(), n + 2);
    for (std::size_t i = 0; i < n; ++i) {
        // The pictures share the first 0.85 evenly: with 30 of them the first reports about 0.028
        // and the last 0.85.
        EXPECT_DOUBLE_EQ(progress[i], double(i + 1) * 0.85 / double(n)) << i;
    }
    EXPECT_EQ(progress[n], 0.98);
    EXPECT_EQ(progress[n + 1], 1.0);

    // The first picture is the idle window in `night`'s dark ground.
    const QImage first = aurelin::testing::firstDecodedPicture(destination);
    ASSERT_EQ(first.size(), QSize(1920, 1080));
    const QColor ground = Palette::of(Skin::night, Appearance::dark).ground;
    // The bottom right corner is plain ground in the idle window, with no text or control to
    // disturb the colour.
    EXPECT_TRUE(videoExporterNear(first.pixelColor(1919, 1079), ground, 6))
        << first.pixelColor(1919, 1079).name().toStdString() << " vs " << ground.name().toStdString();

    const std::vector<float> sound = decodedSound(destination);
    const double stop = sequence.audioStartTime() + sequence.stopOffset();
    // The spans below are partly written as plain seconds, such as 6.6 for the end of the
    // recording alone, and hold only while the stop comes at 0.72 + 6.0 = 6.72 s.
    ASSERT_NEAR(stop, 6.72, 1e-9);
    struct Span {
        const char* what;
        double from;
        double to;
        double least; // of the sound beside the recording's sine
        double most;
    };
    // For silence and the recording alone only the upper bound matters, for the tones only the
    // lower. The spans keep clear of the edges: the start tone begins at 0.48 s and is measured
    // from 0.49 s.
    const Span spans[] = {
        {"silence before the start press", 0.02, 0.45, 0, 0.002},
        {"the start tone", 0.49, 0.62, 0.01, 1},
        {"the start tone's fade before the audio", 0.665, 0.70, 0, 0.003},
        {"the recording alone", 1.0, 6.6, 0, 0.003},
        {"the stop tone", stop + 0.01, stop + 0.14, 0.01, 1},
        {"silence after the stop tone", stop + 0.2, stop + 0.5, 0, 0.002},
    };
    for (const Span& span : spans) {
        const double beside = rmsBesideRecording(sound, span.from, span.to);
        EXPECT_GE(beside, span.least) << span.what;
        EXPECT_LE(beside, span.most) << span.what;
    }
    // Decoded a second time at the cue's own rate, as toneOnset needs.
    const std::vector<float> atToneRate = decodedSound(destination, RecordingReplayCue::sampleRate);
    EXPECT_NEAR(toneOnset(atToneRate, RecordingReplayCue::Kind::start, 0.3, 0.66), 0.48, 0.002);
    EXPECT_NEAR(toneOnset(atToneRate, RecordingReplayCue::Kind::stop, stop - 0.2, stop + 0.2), stop, 0.002);
    EXPECT_LT(rms(sound, 0.665, 0.70), 0.01) << "the recording starts only at 0.72 s";
    // A sine of amplitude 0.3 has an RMS of 0.3 / √2, about 0.21, so 0.15 leaves room for coding
    // losses.
    EXPECT_GT(rms(sound, 0.73, 0.8), 0.15) << "the recording from 0.72 s";
    EXPECT_GT(rms(sound, 1.0, 6.6), 0.15);
}

TEST_F(RecordingReplayVideoExporterTest, AnInvalidDurationCreatesNoFileAnywhere)
{
    // The source itself exports well in other tests, so only the duration can be the reason for
    // the refusal.
    const RecordingReplaySource source = sameTickFixture();
    // NaN needs its own case: each ordering comparison with it is false, so a plain test for zero
    // or less would let it pass.
    for (const double duration : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()}) {
        bool reported = false;
        try {
            exportTo(source, duration, destinationIn(u"a.mp4"_s), [&](double) { reported = true; });
            ADD_FAILURE() << duration << " exported";
        } catch (const RecordingReplayExportError& error) {
            EXPECT_EQ(error, RecordingReplayExportError::invalidAudio()) << duration;
        }
        // No report means that the refusal came before the first picture was done.
        EXPECT_FALSE(reported) << duration;
        EXPECT_EQ(privateFiles(), QStringList()) << duration;
        EXPECT_EQ(destinationFiles(), QStringList()) << duration;
    }
}

TEST_F(RecordingReplayVideoExporterTest, ACancelDuringTheFramesLeavesTheDestinationAndNoTemporaryFile)
{
    const RecordingReplaySource source = sameTickFixture();
    const QString destination = destinationIn(u"kept.mp4"_s);
    {
        QFile old(destination);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old bytes");
    }
    CancelToken token;
    std::vector<double> progress;
    EXPECT_THROW(exportTo(
                     source, 1.0, destination,
                     [&](double value) {
                         progress.push_back(value);
                         // Cancels from within the first report, while the export is under way.
                         token.cancel();
                     },
                     token),
                 CancelledError);
    // The cancel must be noticed before a second picture is reported.
    EXPECT_EQ(progress.size(), 1u);
    EXPECT_EQ(privateFiles(), QStringList());
    EXPECT_EQ(destinationFiles(), QStringList{u"kept.mp4"_s});
    QFile kept(destination);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old bytes"));
}

TEST_F(RecordingReplayVideoExporterTest, ADestinationFolderRemovedMidwayGivesTheFileSystemsErrorAndLeavesNothing)
{
    const RecordingReplaySource source = sameTickFixture();
    const QString folder = QDir(destinationFolder.path()).filePath(u"videos"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString destination = QDir(folder).filePath(u"gone.mp4"_s);
    try {
        // The folder goes at the first report, once the export has begun; removals at later
        // reports find nothing to do.
        exportTo(source, 1.0, destination, [&](double) { QDir(folder).removeRecursively(); });
        ADD_FAILURE() << "exported into a removed folder";
    } catch (const RecordingReplayExportError& error) {
        ADD_FAILURE() << error.errorDescription().toStdString();
    } catch (const CancelledError&) {
        ADD_FAILURE() << "cancelled";
    } catch (const PlatformError& error) {
        // The user reads the name they chose and why; the folder's path stays in the detail.
        EXPECT_EQ(error.errorDescription(), u"未能写入文件“gone.mp4”，因为文件夹已不存在。"_s);
        EXPECT_TRUE(error.systemDetail().contains(folder)) << error.systemDetail().toStdString();
    }
    // The export must not create the folder again in order to save its file.
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(privateFiles(), QStringList());
    EXPECT_EQ(destinationFiles(), QStringList());
}

// The sound is gathered after every picture is encoded: a failure there must still take the
// encoded video, the tones and the hidden file away and leave the destination as it was.
TEST_F(RecordingReplayVideoExporterTest, ARecordingWithoutUsableSoundFailsAfterTheFramesAndLeavesNothing)
{
    // The name says WAV but the content is plain text, so the file opens without holding a sound
    // track.
    const QString notSound = media(u"notes.wav"_s);
    {
        QFile file(notSound);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("these are not samples");
    }
    struct Case {
        const char* name;
        QString audioPath;
        bool missingTrack; // else the file system's error
    };
    const Case cases[] = {
        {"a file without sound", notSound, true},
        {"a file that is gone", media(u"gone.wav"_s), false},
    };
    const QString destination = destinationIn(u"kept.mp4"_s);
    {
        QFile old(destination);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old bytes");
    }
    // Built once for both cases; each takes a copy and changes only the audio path.
    const RecordingReplaySource fixture = sameTickFixture();
    for (const Case& c : cases) {
        RecordingReplaySource source = fixture;
        source.audioPath = c.audioPath;
        std::vector<double> progress;
        try {
            exportTo(source, 1.0, destination, [&](double value) { progress.push_back(value); });
            ADD_FAILURE() << c.name << ": exported";
        } catch (const RecordingReplayExportError& error) {
            EXPECT_TRUE(c.missingTrack) << c.name << ": " << error.errorDescription().toStdString();
            EXPECT_EQ(error, RecordingReplayExportError::missingTrack()) << c.name;
        } catch (const CancelledError&) {
            ADD_FAILURE() << c.name << ": cancelled";
        } catch (const PlatformError& error) {
            EXPECT_FALSE(c.missingTrack) << c.name << ": " << error.errorDescription().toStdString();
        }
        ASSERT_FALSE(progress.empty()) << c.name;
        // 0.85 is the report of the last picture, so the failure came after all the pictures and
        // before the 0.98 that follows them.
        EXPECT_EQ(progress.back(), 0.85) << c.name << ": fails after the last picture";
        EXPECT_EQ(privateFiles(), QStringList()) << c.name;
        EXPECT_EQ(destinationFiles(), QStringList{u"kept.mp4"_s}) << c.name;
        QFile kept(destination);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("old bytes")) << c.name;
    }
}

TEST_F(RecordingReplayVideoExporterTest, TwoInstantsOnOneTickAreDrawnOnce)
{
    const RecordingReplaySource source = sameTickFixture();
    std::size_t instants = 0;
    const std::vector<std::int64_t> ticks = expectedTicks(source, 1.0, &instants);
    // Without a shared tick the checks below would pass without proving anything.
    ASSERT_LT(ticks.size(), instants) << "the fixture must put two instants on one tick";

    const QString destination = destinationIn(u"once.mp4"_s);
    std::vector<double> progress;
    exportTo(source, 1.0, destination, [&](double value) { progress.push_back(value); });
    EXPECT_EQ(videoTicks(destination), ticks);
    EXPECT_EQ(progress.size(), ticks.size() + 2);
    // The share is counted by ticks, not instants. Counted by instants, the last picture's report
    // would fall short of 0.85.
    EXPECT_EQ(progress.at(ticks.size() - 1), 0.85);
}

} // namespace
