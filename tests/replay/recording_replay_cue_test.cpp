/*
 * Checks the two short tones that mark the start and stop of a recording, and the errors around
 * writing them. Tones are written to a temporary folder, read back through the audio decoder and
 * compared with the samples generated in memory, so both the file format and the sound are
 * covered. The failure tests keep two error types apart: a file that cannot be written surfaces as
 * a PlatformError, while RecordingReplayExportError carries the messages of the export itself.
 */
#include "replay/recording_replay_cue.h"
#include "replay/recording_replay_export_error.h"

#include "platform/audio_file_decoder.h"
#include "platform/platform_error.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace aurelin;
using Kind = RecordingReplayCue::Kind;

namespace {

// Reads blocks of up to 4096 frames until read() returns false and appends each to the result, as
// the block is reused. Just channel 0 is kept, so a caller has to check channels to know that
// nothing was left out.
std::vector<float> readBack(const QString& path, int& sampleRate, int& channels)
{
    const auto decoder = AudioFileDecoder::open(path);
    sampleRate = decoder->sampleRate();
    channels = decoder->channels();
    std::vector<float> samples;
    PlanarAudioBuffer block;
    while (decoder->read(block, 4096)) {
        const auto channel = block.channel(0);
        samples.insert(samples.end(), channel.begin(), channel.end());
    }
    return samples;
}

// The length of 7938 frames is 0.18 s at 44100 Hz. The fade-in covers about 635 of them, so a
// linear rise would stand at 10 / 635, or 1.6 %, by sample 10; with a peak under 0.1 that is below
// 0.0016 and fits the bound of 0.002.
TEST(RecordingReplayCueTest, EachToneIsAQuietGlideOfExactlyTheStatedLength)
{
    QTemporaryDir dir;
    std::vector<float> tones[2];
    for (const Kind kind : {Kind::start, Kind::stop}) {
        const QString path = dir.filePath(toRaw(kind) + QStringLiteral(".wav"));
        RecordingReplayCue::write(kind, path);
        int sampleRate = 0;
        int channels = 0;
        const std::vector<float> samples = readBack(path, sampleRate, channels);
        EXPECT_EQ(sampleRate, 44100);
        EXPECT_EQ(channels, 1);
        // Asserted because samples[0], samples[10] and back() are read below.
        ASSERT_EQ(samples.size(), 7938u) << toRaw(kind).toStdString();
        EXPECT_EQ(samples, RecordingReplayCue::samples(kind)); // float samples, stored unchanged
        EXPECT_EQ(samples[0], 0.0f);
        float peak = 0;
        for (const float sample : samples) {
            peak = std::max(peak, std::abs(sample));
        }
        EXPECT_LT(peak, 0.1f);
        EXPECT_GT(peak, 0.05f) << "a tone that can be heard";
        // Faded in over the first 8 % and out to nearly nothing at the end.
        EXPECT_LT(std::abs(samples[10]), 0.002);
        EXPECT_LT(std::abs(samples.back()), 1e-6);
        // The kind's numeric value is the index, so start and stop have to be 0 and 1 for this
        // array of two.
        tones[int(kind)] = samples;
    }
    EXPECT_NE(tones[0], tones[1]);

    // Written again over an earlier tone, the file holds the new one alone.
    const QString path = dir.filePath(QStringLiteral("start.wav"));
    // Both tones have the same length, so the length alone would not reveal a file left as it was.
    // Appending instead of replacing would read back 15876 samples and fail as well.
    RecordingReplayCue::write(Kind::stop, path);
    int sampleRate = 0;
    int channels = 0;
    EXPECT_EQ(readBack(path, sampleRate, channels), RecordingReplayCue::samples(Kind::stop));
}

TEST(RecordingReplayCueTest, TheStartToneRisesAndTheStopToneFalls)
{
    // Count zero crossings in the first and the last quarter: the momentary frequency at frame
    // i is (f0 + 2 × sweep × p) for the phase 2π × f(p) × i / 44100.
    const auto crossings = [](const std::vector<float>& tone, std::size_t from, std::size_t to) {
        int count = 0;
        for (std::size_t i = from + 1; i < to; ++i) {
            // Adds 1 for each change of sign between neighbours. Zero counts as positive, so the
            // silent first sample causes no crossing of its own unless the tone goes negative
            // next.
            count += (tone[i - 1] < 0) != (tone[i] < 0);
        }
        return count;
    };
    const std::vector<float> start = RecordingReplayCue::samples(Kind::start);
    const std::vector<float> stop = RecordingReplayCue::samples(Kind::stop);
    // Integer division gives 7938 / 4 = 1984, so the last quarter ends at 7936 and stays inside
    // the samples.
    const std::size_t quarter = start.size() / 4;
    // A quarter lasts about 45 ms and a period has two crossings, so a margin of 10 asks for a
    // change of roughly 111 Hz. That keeps a steady tone with a stray crossing from passing.
    EXPECT_GT(crossings(start, 3 * quarter, 4 * quarter), crossings(start, 0, quarter) + 10);
    EXPECT_LT(crossings(stop, 3 * quarter, 4 * quarter) + 10, crossings(stop, 0, quarter));
}

TEST(RecordingReplayCueTest, AFolderThatDoesNotExistIsThePlatformsFailure)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.filePath(QStringLiteral("missing"))).filePath(QStringLiteral("start.wav"));
    // The first matching handler wins, so the export error is caught ahead of PlatformError and
    // would be told apart even if one type derived from the other. FAIL returns from the test, so
    // the last check runs just after the expected error.
    try {
        RecordingReplayCue::write(Kind::start, path);
        FAIL() << "written into a missing folder";
    } catch (const RecordingReplayExportError&) {
        FAIL() << "reported as an export error";
    } catch (const PlatformError& error) {
        // The user reads the file's name and the cause; the path stays in the detail.
        EXPECT_EQ(error.errorDescription(), QStringLiteral("未能写入文件“start.wav”，因为文件夹已不存在。"));
        EXPECT_TRUE(error.systemDetail().contains(path)) << error.systemDetail().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(RecordingReplayExportErrorTest, EveryCaseSaysWhatTheUserReads)
{
    using E = RecordingReplayExportError;
    // An empty reason still yields the prefix with its colon, so the message is built by joining
    // and has no special form for a missing cause.
    const std::pair<E, QString> cases[] = {
        {E::writerFailed(QStringLiteral("无法生成操作音效")), QStringLiteral("视频编码失败：无法生成操作音效")},
        {E::writerFailed({}), QStringLiteral("视频编码失败：")},
        {E::invalidAudio(), QStringLiteral("录音时长无效。")},
        {E::renderFailed(), QStringLiteral("无法绘制回放画面。")},
        {E::missingTrack(), QStringLiteral("导出文件缺少音频或视频轨道。")},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.errorDescription(), text);
    }
    // The window's whole message for a failed cue tone during an export.
    EXPECT_EQ(QStringLiteral("导出视频失败：") + E::writerFailed(QStringLiteral("无法生成操作音效")).errorDescription(),
              QStringLiteral("导出视频失败：视频编码失败：无法生成操作音效"));
}

} // namespace
