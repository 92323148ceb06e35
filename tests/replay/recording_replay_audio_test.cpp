/*
 * Checks how a recorded session and its spoken clips are laid out as audio tracks and mixed into a
 * preview file. The fixture writes a 5 s, 1000 Hz WAV as the recording and adds 440 Hz MP3 clips,
 * so the two can be told apart in a mix by pitch alone. Some tests read the composition that
 * `insert` fills, in ticks of 1/600 s; others render a preview, decode it and measure the two
 * pitches in chosen spans. Tests change the shared `source` first and then run the task, which
 * reads the files named there.
 */
#include "replay/recording_replay_audio.h"

#include "platform/audio_file_decoder.h"
#include "platform/worker_thread_task.h"
#include "replay/recording_replay_export_error.h"
#include "support/await_task.h"
#include "support/mp3_tone.h"
#include "support/sound_files.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

using namespace aurelin;
namespace support = aurelin::testing;
using Step = AudioComposition::VolumeStep;
using Insertion = AudioComposition::Insertion;

namespace {

// The recording is written, the mix decoded and seconds turned into sample indices at this one
// rate. A different rate in one of these places would shift the measured spans and the pitch.
constexpr int rate = 48000;
const Date created{800'000'000.0};

// The amplitude of the `frequency` component of samples[from, to) seconds.
double band(const std::vector<float>& samples, double from, double to, double frequency)
{
    // Correlates the samples with one rotating phasor, a single bin of a Fourier transform. A sine
    // of amplitude 0.5 over n samples sums to about 0.5 * n / 2, so the final 2 / n gives 0.5
    // back. The span must begin before the samples end, since the result is divided by its length;
    // an end past the last sample is cut.
    const auto first = static_cast<std::size_t>(from * rate);
    const auto last = std::min(samples.size(), static_cast<std::size_t>(to * rate));
    std::complex<double> sum;
    for (std::size_t i = first; i < last; ++i) {
        sum += static_cast<double>(samples[i]) * std::polar(1.0, -2 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
    }
    return 2 * std::abs(sum) / static_cast<double>(last - first);
}

// Amplitude ratio in decibels: -40 is a hundredth of the reference and -1 is about 0.89 of it. A
// level of zero gives minus infinity, which still passes a "less than -40" check.
double decibels(double level, double reference)
{
    return 20 * std::log10(level / reference);
}

std::vector<float> decodeLeft(const QString& path)
{
    // Asking for 48 kHz and two channels fixes the output format, so sample i lies at i / rate
    // seconds whatever the file holds. `band` depends on that.
    auto decoder = AudioFileDecoder::open(path, {rate, 2});
    std::vector<float> samples;
    PlanarAudioBuffer block;
    // Reads up to 4800 frames, a tenth of a second, at a time until the decoder has no more. The
    // inserted range comes from the block itself, so a short last block adds just what it holds.
    while (decoder->read(block, 4800)) {
        samples.insert(samples.end(), block.channel(0).begin(), block.channel(0).end());
    }
    return samples;
}

class RecordingReplayAudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clip starts are given relative to this date, so it has to be set to the same `created`
        // that `addClip` uses. Coach is the default mode here because it is the one that gets
        // clips.
        source.recording.createdAt = created;
        source.recording.mode = SessionLabel::coach;
        source.audioPath = dir.filePath(QStringLiteral("recording.wav"));
        test::writeWav(source.audioPath, {test::sine(1000, 0.5, rate, 5.0)}, rate);
    }

    // A 440 Hz MP3 clip of `seconds`, started `start` seconds after the recording and played
    // for `played`.
    void addClip(const QString& name, double seconds, double start, std::optional<double> played)
    {
        const QString path = dir.filePath(name + QStringLiteral(".mp3"));
        QFile file(path);
        // A failed ASSERT returns from this helper alone, not from the test; the clip would then
        // be missing from `source`.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(support::mp3Tone(seconds, 440));
        // Closing flushes the bytes to disk, so the complete file is there when a later task opens
        // it.
        file.close();
        RecordingReplaySpeechAudio clip;
        clip.speech.id = QUuid::createUuid();
        clip.speech.startedAt = created + start;
        clip.speech.playedDuration = played;
        clip.path = path;
        source.speechAudio.push_back(clip);
    }

    AudioComposition insert(double audioDuration, double offset, CancelToken token = {})
    {
        AudioComposition composition;
        // The task writes into a local through a reference, so it has to be finished before the
        // composition is returned. An exception from the task leaves through here, which the
        // failure test relies on.
        support::awaitTask(RecordingReplayAudio::insert(source, audioDuration, composition, offset, token));
        return composition;
    }

    QString textFile(const QString& name)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
        // return a path. The file is closed by its destructor on return.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("only words in this file, and no sound\n");
        return path;
    }

    // The clip's length as the composition counts it.
    static std::int64_t ticksOf(const QString& path) { return mediaTicks(AudioFileDecoder::measureDuration(path)); }

    // Removes the folder with its recordings, clips and previews when the fixture is destroyed, so
    // file names may repeat between tests.
    QTemporaryDir dir;
    RecordingReplaySource source;
};

TEST_F(RecordingReplayAudioTest, TheRecordingLastsTheShorterOfTheAudioLengthAndItsFile)
{
    const struct {
        double audioDuration;
        double offset;
        // Expected length in ticks. With 8 s claimed, the 5 s file wins: 5 * 600 = 3000. With 3 s
        // claimed, the claim wins: 1800. The offset moves the insertion without shortening it: 2.5
        // s at 1.2 s is still 1500 ticks, placed at 720.
        std::int64_t length;
    } cases[] = {{8.0, 0, 3000}, {3.0, 0, 1800}, {8.0, 0.72, 3000}, {2.5, 1.2, 1500}};
    for (const auto& c : cases) {
        const AudioComposition composition = insert(c.audioDuration, c.offset);
        ASSERT_EQ(composition.trackCount(), 1u);
        // An insertion reads as file, start within the file, length, and place in the composition.
        EXPECT_EQ(composition.track(0).insertions, (std::vector<Insertion>{{source.audioPath, 0, c.length, mediaTicks(c.offset)}}))
            << c.audioDuration << " at " << c.offset;
        EXPECT_EQ(composition.track(0).volumeSteps, (std::vector<Step>{{0, 1.0}}));
    }
}

TEST_F(RecordingReplayAudioTest, OnlyACoachRecordingGetsItsClips)
{
    // The clip stays in `source` for the whole test and only the mode changes. The coach run at
    // the end shows that the same clip does get a track, so the earlier counts of one come from
    // the mode.
    addClip(QStringLiteral("a"), 1.0, 1.0, 1.0);
    for (const SessionLabel mode : {SessionLabel::interpret, SessionLabel::record, SessionLabel::assist}) {
        source.recording.mode = mode;
        EXPECT_EQ(insert(5.0, 0).trackCount(), 1u) << toRaw(mode).toStdString();
    }
    source.recording.mode = SessionLabel::coach;
    EXPECT_EQ(insert(5.0, 0).trackCount(), 2u);
}

TEST_F(RecordingReplayAudioTest, ClipsArePlacedTrimmedAndMutedInTimeOrder)
{
    // Added out of time order on purpose: track numbers below follow the start times, -1.0, -0.5
    // and 3.5, not the order of these calls.
    addClip(QStringLiteral("late"), 1.0, 3.5, 4.0);    // plays longer than its file
    addClip(QStringLiteral("early"), 3.0, -0.5, 2.0);  // began before the recording
    addClip(QStringLiteral("unplayed"), 1.0, 2.0, std::nullopt);
    addClip(QStringLiteral("zero"), 1.0, 2.0, 0.0);
    addClip(QStringLiteral("endless"), 1.0, 2.0, std::numeric_limits<double>::infinity());
    addClip(QStringLiteral("used up"), 0.5, -1.0, 2.0); // its whole sound before the recording
    const QString late = source.speechAudio[0].path;
    const QString early = source.speechAudio[1].path;
    const std::int64_t lateTicks = ticksOf(late);
    // MP3 holds whole frames, so a 1 s tone does not measure exactly 600 ticks. The expectations
    // below use the measured length for that reason.
    EXPECT_NEAR(lateTicks, 600, 40);

    const std::int64_t offset = mediaTicks(0.72);
    const AudioComposition composition = insert(5.0, 0.72);
    // The clip that was used up keeps its empty track; the others have none.
    ASSERT_EQ(composition.trackCount(), 4u);
    EXPECT_TRUE(composition.track(1).insertions.empty());
    // Began 0.5 s early and played 2 s, so its first 300 ticks are skipped and the remaining 1.5
    // s, 900 ticks, start at the recording's own start, 432.
    EXPECT_EQ(composition.track(2).insertions, (std::vector<Insertion>{{early, 300, 900, offset}}));
    // 3.5 s after the start is 2100 ticks, added to the offset. The 4 s of play are cut to what
    // the file holds.
    EXPECT_EQ(composition.track(3).insertions, (std::vector<Insertion>{{late, 0, lateTicks, offset + 2100}}));
    // Clip tracks stay at full volume; muting happens on the recording's track alone.
    for (std::size_t clip = 2; clip < 4; ++clip) {
        EXPECT_EQ(composition.track(clip).volumeSteps, (std::vector<Step>{{0, 1.0}}));
    }
    // The recording falls silent exactly where a clip's insertion begins and returns where it
    // ends. The used-up clip adds no pair.
    EXPECT_EQ(composition.track(0).volumeSteps, (std::vector<Step>{{0, 1.0},
                                                                    {offset, 0.0},
                                                                    {offset + 900, 1.0},
                                                                    {offset + 2100, 0.0},
                                                                    {offset + 2100 + lateTicks, 1.0}}));
}

TEST_F(RecordingReplayAudioTest, OverlappingClipsEachGetATrackAndTheirOwnMutePair)
{
    addClip(QStringLiteral("first"), 2.5, 1.0, 2.0);
    addClip(QStringLiteral("second"), 2.5, 2.0, 2.0);
    const AudioComposition composition = insert(5.0, 0);
    ASSERT_EQ(composition.trackCount(), 3u);
    // Steps are listed pair by pair in clip order, not sorted by time: 600 to 1800 for the first
    // clip, then 1200 to 2400 for the second. Both clips are cut to the 2 s they played, though
    // their files hold 2.5 s.
    EXPECT_EQ(composition.track(0).volumeSteps, (std::vector<Step>{{0, 1.0}, {600, 0.0}, {1800, 1.0}, {1200, 0.0}, {2400, 1.0}}));
    // The first clip's end lets the recording sound again, though the second still plays.
    EXPECT_EQ(composition.track(0).volumeAt(1799), 0.0);
    EXPECT_EQ(composition.track(0).volumeAt(1800), 1.0);

    const QString preview = dir.filePath(QStringLiteral("preview.m4a"));
    support::awaitTask(RecordingReplayAudio::makePreview(source, 5.0, preview));
    const std::vector<float> mix = decodeLeft(preview);
    const double recording = band(mix, 0.1, 0.9, 1000);
    // 20 ms is 960 samples. Encoder padding left at the head of the file would make this span
    // nearly silent.
    EXPECT_GT(band(mix, 0.0, 0.02, 1000), 0.4); // the recording's sound from the first frame
    // Measured 0.05 s inside the muted stretch from 1 to 3 s, so that the codec's smearing around
    // a volume step does not count.
    EXPECT_LT(decibels(band(mix, 1.05, 2.95, 1000), recording), -40);
    EXPECT_GT(decibels(band(mix, 3.05, 3.95, 1000), recording), -1);
    EXPECT_GT(band(mix, 2.05, 2.95, 440), 0.5 * band(mix, 1.05, 1.95, 440)); // both clips sound there
}

TEST_F(RecordingReplayAudioTest, ThePreviewStartsWithTheRecordingAndSilencesItUnderAClip)
{
    addClip(QStringLiteral("early"), 3.0, -0.5, 2.0);
    addClip(QStringLiteral("long"), 1.0, 3.0, 3.0);
    const QString preview = dir.filePath(QStringLiteral("preview.m4a"));
    support::awaitTask(RecordingReplayAudio::makePreview(source, 8.0, preview));

    // Opened without a requested format, to see the rate and channel count that the file itself
    // has.
    auto decoder = AudioFileDecoder::open(preview);
    EXPECT_EQ(decoder->sampleRate(), rate);
    EXPECT_EQ(decoder->channels(), 2);
    const std::vector<float> mix = decodeLeft(preview);
    // The session claims 8 s but the recording's file holds 5, and the preview has to end with the
    // file.
    EXPECT_TRUE(test::hasAacLength(mix.size(), rate, 5.0));

    // Reference level from the gap between the clips: the early one ends at 1.5 s and the long one
    // starts at 3 s.
    const double recording = band(mix, 1.6, 2.9, 1000);
    EXPECT_GT(recording, 0.4);
    // The early clip sounds from 0 for its last 1.5 s, the long one for its file's second.
    const double clipLength = static_cast<double>(ticksOf(source.speechAudio[1].path)) / 600;
    // The spans stay 0.05 s away from the changes at 0, 1.5, 3 and 3 + clipLength seconds, for the
    // codec's sake.
    const struct {
        double from;
        double to;
        bool recordingHeard;
        bool clipHeard;
    } spans[] = {{0.05, 1.45, false, true}, {1.55, 2.95, true, false}, {3.05, 3 + clipLength - 0.05, false, true},
                 {3 + clipLength + 0.05, 4.95, true, false}};
    for (const auto& span : spans) {
        const double level = decibels(band(mix, span.from, span.to, 1000), recording);
        if (span.recordingHeard) {
            EXPECT_GT(level, -1) << span.from;
        } else {
            EXPECT_LT(level, -40) << span.from;
        }
        // Tests both directions: the 440 Hz tone must be present under a clip and absent outside
        // it.
        EXPECT_EQ(band(mix, span.from, span.to, 440) > 0.1, span.clipHeard) << span.from;
    }
}

TEST_F(RecordingReplayAudioTest, FilesWithoutSoundMissingFilesAndCancellationEndTheInsert)
{
    // Returns the case of an export error, or nothing if the insert succeeds. Exceptions of other
    // types pass through and fail the test.
    const auto failure = [&]() -> std::optional<RecordingReplayExportError::Case> {
        try {
            insert(5.0, 0);
        } catch (const RecordingReplayExportError& error) {
            return error.errorCase();
        }
        return std::nullopt;
    };

    addClip(QStringLiteral("fine"), 1.0, 1.0, 1.0);
    addClip(QStringLiteral("words"), 1.0, 2.0, 1.0);
    source.speechAudio[1].path = textFile(QStringLiteral("words.mp3"));
    EXPECT_EQ(failure(), RecordingReplayExportError::Case::missingTrack);

    // Takes the wordy clip away again, so that the next failure can come only from the recording's
    // own file.
    source.speechAudio.pop_back();
    const QString recording = source.audioPath;
    source.audioPath = textFile(QStringLiteral("recording.m4a"));
    EXPECT_EQ(failure(), RecordingReplayExportError::Case::missingTrack);

    // A file that does not exist is a different failure from one without sound: it has to surface
    // as a PlatformError that names the file.
    source.audioPath = dir.filePath(QStringLiteral("gone.wav"));
    try {
        insert(5.0, 0);
        ADD_FAILURE() << "a missing recording was read";
    } catch (const RecordingReplayExportError&) {
        ADD_FAILURE() << "a missing recording counted as one without sound";
    } catch (const PlatformError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QStringLiteral("gone.wav"))) << error.what();
    }

    // Cancelled before the clips: the recording's track is laid, no clip's.
    source.audioPath = recording;
    CancelToken token;
    token.cancel();
    // Kept outside the `insert` helper, whose result would be lost with the exception; here the
    // tracks laid before the cancellation can still be counted. The "fine" clip is still in
    // `source`, so a count of one means it was not reached.
    AudioComposition composition;
    EXPECT_THROW(support::awaitTask(RecordingReplayAudio::insert(source, 5.0, composition, 0, token)), CancelledError);
    EXPECT_EQ(composition.trackCount(), 1u);
    EXPECT_THROW(support::awaitTask(RecordingReplayAudio::makePreview(source, 5.0, dir.filePath(QStringLiteral("c.m4a")), token)),
                 CancelledError);
}

TEST_F(RecordingReplayAudioTest, ThePreviewNeverReplacesAFile)
{
    const QString preview = dir.filePath(QStringLiteral("preview.m4a"));
    {
        // The inner scope closes the file, so "kept" is on disk before the preview is attempted.
        QFile file(preview);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept");
    }
    EXPECT_THROW(support::awaitTask(RecordingReplayAudio::makePreview(source, 5.0, preview)), PlatformError);
    QFile file(preview);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The error alone would not prove the rule: the old bytes must also be intact, not truncated
    // before the failure.
    EXPECT_EQ(file.readAll(), "kept");
}

} // namespace
