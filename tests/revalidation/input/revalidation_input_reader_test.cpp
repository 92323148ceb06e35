#include "revalidation/input/revalidation_input_reader.h"

#include "base/file_error.h"
#include "platform/platform_error.h"
#include "records/translator_error.h"
#include "records/translator_settings.h"
#include "session/revalidation/revalidation_input_archive.h"
#include "session/revalidation/revalidation_store.h"
#include "support/await_task.h"
#include "support/flush_tripwire.h"
#include "support/sound_files.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

using namespace aurelin;

namespace {

const Date started{762848405};

// One archive record as the archive writes it, with any flag, offset and stated length.
QByteArray record(quint8 flag, double offset, quint32 count, const QByteArray& pcm)
{
    QByteArray bytes(13, Qt::Uninitialized);
    bytes[0] = char(flag);
    qToLittleEndian(std::bit_cast<quint64>(offset), bytes.data() + 1);
    qToLittleEndian(count, bytes.data() + 9);
    return bytes + pcm;
}

QByteArray record(quint8 flag, double offset, const QByteArray& pcm)
{
    return record(flag, offset, quint32(pcm.size()), pcm);
}

// PCM16 little-endian samples of one value.
QByteArray samples(qint16 value, qsizetype count)
{
    QByteArray bytes(count * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i) {
        qToLittleEndian(value, bytes.data() + 2 * i);
    }
    return bytes;
}

// A sample of this fraction of full scale.
qint16 ofFullScale(double fraction)
{
    return qint16(std::lround(fraction * 32767));
}

class RevalidationInputReaderTest : public ::testing::Test {
public:
    [[nodiscard]] QString archiveFolder() const { return temp.filePath(QStringLiteral("archive")); }
    [[nodiscard]] QString frames() const { return archiveFolder() + QStringLiteral("/input.pcmframes"); }
    [[nodiscard]] QString audioPath() const { return temp.filePath(QStringLiteral("recording.wav")); }

    // "input.json" of the folder; a finalized, error-free archive unless changed.
    void writeMetadata(bool finalized = true, std::optional<QString> error = std::nullopt, qint64 schema = 1) const
    {
        RevalidationInputMetadata metadata;
        metadata.schemaVersion = schema;
        metadata.startedAt = started;
        metadata.version = QStringLiteral("1.0.0");
        metadata.build = QStringLiteral("7");
        metadata.finalized = finalized;
        metadata.error = std::move(error);
        {
            const aurelin::testing::MainThreadFlushesMeant laidOut;
            RevalidationStore::write(metadata, archiveFolder() + QStringLiteral("/input.json"));
        }
    }
    void writeFrames(const QByteArray& bytes) const
    {
        QDir().mkpath(archiveFolder());
        QFile file(frames());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // A finalized archive holding bytes as its frame file.
    void writeArchive(const QByteArray& bytes) const
    {
        writeFrames(bytes);
        writeMetadata();
    }
    // 1.05 s of 48 kHz stereo: a tone on the left, silence on the right.
    void writeRecording() const
    {
        test::writeWav(audioPath(), {test::sine(440, 0.5, 48000, 1.05), test::sine(440, 0, 48000, 1.05)}, 48000);
    }
    [[nodiscard]] RevalidationInputReader reader(AudioCaptureMode mode = AudioCaptureMode::mixed) const
    {
        return RevalidationInputReader(audioPath(), archiveFolder(), mode);
    }

    QTemporaryDir temp;
};

// The frames of the reader up to its end, or the exception that stopped it.
std::vector<RevalidationPCMFrame> readAll(RevalidationInputReader& reader)
{
    std::vector<RevalidationPCMFrame> frames;
    while (std::optional<RevalidationPCMFrame> frame = reader.next()) {
        frames.push_back(std::move(*frame));
    }
    return frames;
}

TEST_F(RevalidationInputReaderTest, ArchiveRecordsComeBackWithTheirChannelsOffsetsAndBytes)
{
    const QByteArray first = samples(100, 2400);
    const QByteArray second = samples(-5, 3);
    writeArchive(record(1, 0.5, first) + record(0, 0.5, second) + record(1, 2.25, first));
    RevalidationInputReader archive = reader();

    EXPECT_EQ(archive.inputKind(), QStringLiteral("原始分帧输入"));
    EXPECT_EQ(archive.inputPath(), frames());
    ASSERT_TRUE(archive.metadata());
    EXPECT_EQ(archive.metadata()->build, QStringLiteral("7"));
    const std::vector<RevalidationPCMFrame> expected{
        {0.5, CaptureChannel::microphone, first},
        {0.5, CaptureChannel::system, second}, // equal offsets are in order
        {2.25, CaptureChannel::microphone, first},
    };
    EXPECT_EQ(readAll(archive), expected);
    // The end stays the end.
    EXPECT_FALSE(archive.next());
    EXPECT_FALSE(archive.next());
}

// Damage ends the input where it begins: every whole record before it replays, nothing after it.
TEST_F(RevalidationInputReaderTest, TheInputEndsAtItsFirstDamagedRecordAndKeepsEveryOneBefore)
{
    const QByteArray goodPcm = samples(1, 10);
    const QByteArray good = record(0, 1.0, goodPcm);
    const RevalidationPCMFrame goodFrame{1.0, CaptureChannel::system, goodPcm};
    // Never reached: it follows the damage.
    const QByteArray after = record(1, 9.0, samples(2, 4));
    struct Case {
        QString name;
        QByteArray bytes;
        std::size_t kept; // frames before the damage
    };
    std::vector<Case> cases;
    for (int trailing = 1; trailing <= 12; ++trailing) {
        cases.push_back({QStringLiteral("%1 bytes after a record").arg(trailing), good + QByteArray(trailing, '\0'), 1});
    }
    const double infinity = std::numeric_limits<double>::infinity();
    cases.push_back({QStringLiteral("PCM cut short"), good + record(0, 2.0, 10, samples(1, 3)), 1});
    cases.push_back({QStringLiteral("N of 1"), record(0, 1.0, 1, QByteArray(1, 'x')) + after, 0});
    cases.push_back({QStringLiteral("N of 3"), good + record(0, 1.0, 3, QByteArray(3, 'x')) + after, 1});
    cases.push_back({QStringLiteral("N of 0"), good + record(0, 2.0, 0, {}) + after, 1});
    cases.push_back({QStringLiteral("N of 2,000,001"), good + record(1, 1.0, 2'000'001, QByteArray(2'000'001, 'x')), 1});
    cases.push_back({QStringLiteral("flag 2"), good + record(2, 1.0, samples(1, 2)) + after, 1});
    cases.push_back({QStringLiteral("decreasing offset"), good + record(0, 0.999, samples(1, 2)) + after, 1});
    cases.push_back({QStringLiteral("infinite offset"), record(0, infinity, samples(1, 2)) + after, 0});
    cases.push_back({QStringLiteral("not-a-number offset"),
                     good + record(0, std::numeric_limits<double>::quiet_NaN(), samples(1, 2)) + after, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        writeArchive(c.bytes);
        RevalidationInputReader archive = reader();
        const std::vector<RevalidationPCMFrame> frames = readAll(archive);
        EXPECT_EQ(frames, std::vector<RevalidationPCMFrame>(c.kept, goodFrame));
        EXPECT_TRUE(archive.damaged());
        EXPECT_FALSE(archive.next());
        // The inspection reads the same frames: the file is not refused.
        archive.reset();
        const RevalidationInputReader::Inspection inspection = archive.inspect();
        EXPECT_DOUBLE_EQ(inspection.duration, c.kept ? 1.0 + double(goodPcm.size()) / 48000 : 0.0);
    }
}

TEST_F(RevalidationInputReaderTest, TheLargestRecordIsRead)
{
    const QByteArray largest = samples(3, 1'000'000);
    writeArchive(record(0, 0.0, largest) + record(1, 41.0, samples(3, 1)));
    RevalidationInputReader archive = reader();
    const std::vector<RevalidationPCMFrame> frames = readAll(archive);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].pcm.size(), 2'000'000);
}

TEST_F(RevalidationInputReaderTest, ResetStartsAgainFromTheFirstFrameAndTheFirstOffset)
{
    writeArchive(record(0, 5.0, samples(1, 4)) + record(1, 6.0, samples(2, 4)));
    RevalidationInputReader archive = reader();
    ASSERT_TRUE(archive.next());
    ASSERT_TRUE(archive.next());
    archive.reset();
    // The order check starts at 0 again, or 5.0 would be below 6.0.
    const std::optional<RevalidationPCMFrame> first = archive.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->offset, 5.0);
    EXPECT_EQ(first->pcm, samples(1, 4));
}

TEST_F(RevalidationInputReaderTest, OnlyAWholeFinalizedArchiveIsUsed)
{
    writeRecording();
    struct Case {
        const char* name;
        std::function<void(const RevalidationInputReaderTest&)> prepare;
        bool usesArchive;
    };
    const QByteArray bytes = record(0, 0.0, samples(1, 4));
    const Case cases[] = {
        {"finalized", [&](auto& t) { t.writeArchive(bytes); }, true},
        {"not finalized", [&](auto& t) { t.writeFrames(bytes); t.writeMetadata(false); }, false},
        {"finalized with an error",
         [&](auto& t) { t.writeFrames(bytes); t.writeMetadata(true, QStringLiteral("原因")); }, false},
        {"another schema", [&](auto& t) { t.writeFrames(bytes); t.writeMetadata(true, std::nullopt, 2); }, false},
        {"no frame file", [&](auto& t) { t.writeMetadata(); }, false},
        {"no metadata", [&](auto& t) { t.writeFrames(bytes); }, false},
        {"metadata without a key",
         [&](auto& t) {
             t.writeFrames(bytes);
             QFile file(t.archiveFolder() + QStringLiteral("/input.json"));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(R"({"schemaVersion":1,"finalized":true})");
         },
         false},
    };
    for (const Case& c : cases) {
        QDir(archiveFolder()).removeRecursively();
        c.prepare(*this);
        RevalidationInputReader chosen = reader(AudioCaptureMode::systemAudio);
        EXPECT_EQ(chosen.inputPath(), c.usesArchive ? frames() : audioPath()) << c.name;
        EXPECT_EQ(chosen.inputKind(), c.usesArchive ? QStringLiteral("原始分帧输入") : QStringLiteral("历史成品录音"))
            << c.name;
        EXPECT_EQ(chosen.metadata().has_value(), c.usesArchive) << c.name;
    }
}

TEST_F(RevalidationInputReaderTest, AnEmptyArchiveInspectsAsNothing)
{
    writeArchive({});
    RevalidationInputReader archive = reader();
    const RevalidationInputReader::Inspection inspection = archive.inspect();
    EXPECT_EQ(inspection.duration, 0.0);
    EXPECT_TRUE(inspection.speech.empty());
    EXPECT_EQ(inspection.sha256, QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_FALSE(archive.next());
}

TEST_F(RevalidationInputReaderTest, SpeechTenthsFollowEachFramesOwnStart)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        std::set<int> speech;
        double duration;
    };
    const Case cases[] = {
        {"a loud tenth at 12.34 s", record(0, 12.34, samples(ofFullScale(0.02), 2400)), {123}, 12.44},
        {"a loud tenth starting exactly at 0.7 s", record(0, 0.7, samples(ofFullScale(0.5), 2400)), {7}, 0.8},
        {"a quiet tenth at 12.34 s", record(0, 12.34, samples(ofFullScale(0.005), 2400)), {}, 12.44},
        {"sound in the second half only", record(1, 0.05, samples(0, 2400) + samples(ofFullScale(0.5), 2400)), {1}, 0.25},
        {"a short loud window at the end", record(0, 2.0, samples(0, 2400) + samples(ofFullScale(0.1), 10)), {21},
         2.0 + 4820.0 / 48000},
        {"frames of both channels",
         record(0, 0.0, samples(ofFullScale(0.5), 2400)) + record(1, 0.3, samples(ofFullScale(0.5), 2400)), {0, 3}, 0.4},
        {"an offset past any tenth that fits", record(0, 1e300, samples(ofFullScale(0.5), 2)), {}, 1e300},
    };
    for (const Case& c : cases) {
        writeArchive(c.bytes);
        RevalidationInputReader archive = reader();
        const RevalidationInputReader::Inspection inspection = archive.inspect();
        EXPECT_EQ(inspection.speech, c.speech) << c.name;
        EXPECT_NEAR(inspection.duration, c.duration, 1e-9 * std::max(1.0, c.duration)) << c.name;
    }
}

TEST_F(RevalidationInputReaderTest, InspectionRewindsAndFingerprintsTheWholeFile)
{
    const QByteArray bytes = record(0, 0.5, samples(7, 3000)) + record(1, 0.7, samples(ofFullScale(0.3), 700'000));
    writeArchive(bytes);
    RevalidationInputReader archive = reader();
    ASSERT_TRUE(archive.next());
    archive.reset();

    const RevalidationInputReader::Inspection inspection = archive.inspect();
    EXPECT_EQ(inspection.sha256,
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    const std::optional<RevalidationPCMFrame> first = archive.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->offset, 0.5);
}

TEST_F(RevalidationInputReaderTest, AFinishedRecordingIsCutIntoTenthsOfASecond)
{
    writeRecording();
    struct Case {
        AudioCaptureMode mode;
        const char* kind;
        CaptureChannel channel;
    };
    const Case cases[] = {
        {AudioCaptureMode::mixed, "历史混音（无法还原分路）", CaptureChannel::system},
        {AudioCaptureMode::microphone, "历史成品录音", CaptureChannel::microphone},
        {AudioCaptureMode::systemAudio, "历史成品录音", CaptureChannel::system},
    };
    for (const Case& c : cases) {
        RevalidationInputReader recording = reader(c.mode);
        EXPECT_EQ(recording.inputKind(), QString::fromUtf8(c.kind));
        EXPECT_FALSE(recording.metadata());
        const std::vector<RevalidationPCMFrame> frames = readAll(recording);
        ASSERT_EQ(frames.size(), 11u);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_NEAR(frames[i].offset, 0.1 * double(i), 1e-12) << i;
            EXPECT_EQ(frames[i].channel, c.channel);
            // 4,800 source frames at 48 kHz are 2,400 samples at 24 kHz; the last block is half.
            EXPECT_EQ(frames[i].pcm.size(), i + 1 < frames.size() ? 4800 : 2400) << i;
        }
        // The tone on one side of two is heard at half its amplitude.
        const auto peak = [](const QByteArray& pcm) {
            int loudest = 0;
            for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
                loudest = std::max(loudest, std::abs(int(qFromLittleEndian<qint16>(pcm.constData() + i))));
            }
            return loudest / 32767.0;
        };
        EXPECT_NEAR(peak(frames[3].pcm), 0.25, 0.01);
    }
}

TEST_F(RevalidationInputReaderTest, ARecordingReadsAgainAfterResetAndInspects)
{
    writeRecording();
    RevalidationInputReader recording = reader();
    const std::optional<RevalidationPCMFrame> first = recording.next();
    ASSERT_TRUE(first);
    ASSERT_TRUE(recording.next());
    recording.reset();
    EXPECT_EQ(recording.next(), first);

    recording.reset();
    const RevalidationInputReader::Inspection inspection = recording.inspect();
    EXPECT_NEAR(inspection.duration, 1.05, 1e-9);
    // Every block starts on a tenth of its own, 0.3 and 0.7 s included.
    EXPECT_EQ(inspection.speech, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(inspection.sha256, QString::fromLatin1(QCryptographicHash::hash(
                                     [&] {
                                         QFile file(audioPath());
                                         return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                                     }(),
                                     QCryptographicHash::Sha256)
                                                          .toHex()));
    EXPECT_EQ(recording.next(), first);
}

TEST_F(RevalidationInputReaderTest, AnM4aRecordingReads)
{
    const QString path = temp.filePath(QStringLiteral("recording.m4a"));
    test::writeM4a(path, {test::sine(440, 0.5, 48000, 1.0), test::sine(440, 0.5, 48000, 1.0)}, 48000);
    RevalidationInputReader recording(path, archiveFolder(), AudioCaptureMode::systemAudio);
    qsizetype bytes = 0;
    double lastOffset = -1;
    for (const RevalidationPCMFrame& frame : readAll(recording)) {
        EXPECT_GT(frame.offset, lastOffset);
        lastOffset = frame.offset;
        bytes += frame.pcm.size();
    }
    EXPECT_NEAR(double(bytes) / 48000, 1.0, 0.03);
}

TEST_F(RevalidationInputReaderTest, ARecordingWithoutSoundOrFileFailsToOpen)
{
    test::writeWav(audioPath(), test::Channels(2), 48000);
    try {
        (void)reader();
        FAIL() << "opened a recording without samples";
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.errorDescription(), QStringLiteral("录音失败：这条录音没有可复盘的音频。"));
    }
    EXPECT_THROW((void)RevalidationInputReader(temp.filePath(QStringLiteral("missing.wav")), archiveFolder(),
                                               AudioCaptureMode::mixed),
                 PlatformError);
}

// What the live session's own writer stores, the reader gives back whole: chunks across a wall
// clock set back, before the archive's start, past a record's limit, of an odd length.
TEST_F(RevalidationInputReaderTest, EverythingTheArchiveWriterStoresReadsBackWhole)
{
    struct Chunk {
        CaptureChannel channel;
        double at; // seconds after started on the wall clock
        qsizetype bytes;
    };
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
    };
    const Case cases[] = {
        {"wall clock set back 0.05 s", {{CaptureChannel::system, 1.0, 4800}, {CaptureChannel::system, 0.95, 4800},
                                        {CaptureChannel::microphone, 1.1, 4800}}},
        {"dated before the start", {{CaptureChannel::system, 0.5, 4800}, {CaptureChannel::microphone, -0.2, 4800}}},
        {"over a record's limit", {{CaptureChannel::microphone, 0.0, 2'000'002}, {CaptureChannel::system, 0.1, 4800}}},
        {"odd byte counts", {{CaptureChannel::system, 0.0, 4801}, {CaptureChannel::system, 0.1, 4799},
                             {CaptureChannel::microphone, 0.2, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray sent[2];
        {
            const auto archive = RevalidationInputArchive::create(archiveFolder(), started, TranslatorSettings{});
            char fill = 1;
            for (const Chunk& chunk : c.chunks) {
                const QByteArray pcm(chunk.bytes, fill++);
                archive->append(pcm, chunk.channel, started + chunk.at);
                sent[chunk.channel == CaptureChannel::microphone ? 1 : 0] += pcm;
            }
            aurelin::testing::awaitTask(archive->close());
            ASSERT_FALSE(archive->error());
        }
        RevalidationInputReader archived = reader();
        ASSERT_EQ(archived.inputKind(), QStringLiteral("原始分帧输入"));
        QByteArray heard[2];
        double previous = 0;
        for (const RevalidationPCMFrame& frame : readAll(archived)) {
            EXPECT_GE(frame.offset, previous);
            previous = frame.offset;
            heard[frame.channel == CaptureChannel::microphone ? 1 : 0] += frame.pcm;
        }
        EXPECT_FALSE(archived.damaged());
        for (int channel : {0, 1}) {
            // Each channel's sound in order; only an unpaired last byte stays behind.
            EXPECT_EQ(heard[channel], sent[channel].left(sent[channel].size() / 2 * 2)) << channel;
        }
    }
}

} // namespace
