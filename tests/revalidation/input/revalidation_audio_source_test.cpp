#include "revalidation/input/revalidation_audio_source.h"

#include "base/file_error.h"
#include "platform/platform_error.h"
#include "session/revalidation/revalidation_store.h"
#include "support/await_task.h"
#include "support/flush_tripwire.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <bit>
#include <stdexcept>

using namespace aurelin;
using aurelin::testing::awaitTask;

namespace {

QByteArray record(quint8 flag, double offset, const QByteArray& pcm)
{
    QByteArray bytes(13, Qt::Uninitialized);
    bytes[0] = char(flag);
    qToLittleEndian(std::bit_cast<quint64>(offset), bytes.data() + 1);
    qToLittleEndian(quint32(pcm.size()), bytes.data() + 9);
    return bytes + pcm;
}

class RevalidationAudioSourceTest : public ::testing::Test {
protected:
    // A finalized archive of bytes.
    void writeArchive(const QByteArray& bytes) const
    {
        ASSERT_TRUE(QDir().mkpath(folder()));
        QFile file(folder() + QStringLiteral("/input.pcmframes"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        RevalidationInputMetadata metadata;
        metadata.finalized = true;
        {
            const aurelin::testing::MainThreadFlushesMeant laidOut;
            RevalidationStore::write(metadata, folder() + QStringLiteral("/input.json"));
        }
    }
    [[nodiscard]] QString folder() const { return temp.filePath(QStringLiteral("archive")); }
    [[nodiscard]] QString audio() const { return temp.filePath(QStringLiteral("missing.m4a")); }

    QTemporaryDir temp;
};

// Everything a caller awaits in turn, each outcome as text, in the order they came back.
QCoro::Task<QStringList> inspectAndRead(RevalidationAudioSource& source, QString audio, QString folder)
{
    QStringList outcomes;
    auto opened = source.open(std::move(audio), std::move(folder), AudioCaptureMode::mixed);
    co_await std::move(opened);
    auto inspecting = source.inspection();
    const RevalidationInputInspection inspection = co_await std::move(inspecting);
    outcomes << QStringLiteral("inspection %1 %2 %3").arg(inspection.duration).arg(inspection.kind).arg(inspection.sha256.left(8));
    for (int i = 0; i < 3; ++i) {
        try {
            auto reading = source.nextFrame();
            const std::optional<RevalidationPCMFrame> frame = co_await std::move(reading);
            outcomes << (frame ? QStringLiteral("frame %1 %2").arg(frame->offset).arg(frame->pcm.size())
                               : QStringLiteral("end"));
        } catch (const FileError& error) {
            outcomes << QStringLiteral("error ") + error.errorDescription();
        }
    }
    co_return outcomes;
}

TEST_F(RevalidationAudioSourceTest, ResultsAndErrorsComeBackInOrderOnTheMainThread)
{
    // Two good records, then one with flag 9: the input ends there.
    const QByteArray bytes = record(0, 0.5, QByteArray(4800, '\0')) + record(1, 1.0, QByteArray(96, '\0'))
                             + record(9, 2.0, QByteArray(2, '\0'));
    writeArchive(bytes);
    RevalidationAudioSource source;
    // The fingerprint covers the whole file, the damaged record too.
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(8));
    const QStringList expected{
        QStringLiteral("inspection 1.002 原始分帧输入 ") + digest,
        QStringLiteral("frame 0.5 4800"),
        QStringLiteral("frame 1 96"),
        QStringLiteral("end"),
    };
    EXPECT_EQ(awaitTask(inspectAndRead(source, audio(), folder())), expected);

    // Without an archive the missing recording fails to open, on the main thread.
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    RevalidationAudioSource missing;
    EXPECT_THROW(awaitTask(inspectAndRead(missing, audio(), folder())), PlatformError);
}

// Two calls made one after the other without waiting: the second runs after the first.
QCoro::Task<std::optional<RevalidationPCMFrame>> inspectThenRead(RevalidationAudioSource& source)
{
    auto inspecting = source.inspection();
    auto reading = source.nextFrame();
    const RevalidationInputInspection inspection = co_await std::move(inspecting);
    (void)inspection;
    std::optional<RevalidationPCMFrame> frame = co_await std::move(reading);
    co_return frame;
}

TEST_F(RevalidationAudioSourceTest, CallsRunInTheOrderTheyWereMade)
{
    writeArchive(record(0, 0.5, QByteArray(48, '\0')) + record(1, 1.0, QByteArray(96, '\0')));
    RevalidationAudioSource source;
    awaitTask(source.open(audio(), folder(), AudioCaptureMode::mixed));
    // The inspection rewinds before the read runs, so the read gives the first frame.
    const std::optional<RevalidationPCMFrame> frame = awaitTask(inspectThenRead(source));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->offset, 0.5);
}

TEST_F(RevalidationAudioSourceTest, OpeningFailuresKeepTheReadersOwnError)
{
    RevalidationAudioSource source;
    // Neither an archive nor an audio file.
    EXPECT_THROW(awaitTask(source.open(audio(), folder(), AudioCaptureMode::mixed)), PlatformError);
    EXPECT_THROW(awaitTask(source.nextFrame()), std::logic_error);
}

} // namespace
