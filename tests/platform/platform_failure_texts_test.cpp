// The failures of the system's services as the user reads them: Chinese words, a file named by
// its name alone, never a path or the system's English; those stay in the detail that the
// debug log keeps. Every row is a real failure of the service.

#include "base/file_error.h"
#include "platform/audio_file_decoder.h"
#include "platform/file_moves.h"
#include "platform/platform_error.h"
#include "platform/pulse_connection.h"
#include "platform/wav_file_writer.h"
#include "support/await_task.h"
#include "support/closed_port.h"
#include "support/scoped_environment.h"
#include "support/write_refusal.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

// Fails the way the user would meet it; nothing when it did not fail.
using Failing = std::function<void()>;

QCoro::Task<> connectTo(PulseConnection& connection)
{
    co_await connection.connected();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Chinese, with no Latin word outside the quoted file name and the names of programs, and no path.
void expectReadable(const QString& text)
{
    QString outsideNames = text;
    outsideNames.remove(QRegularExpression(QStringLiteral("“[^”]*”|PipeWire|PulseAudio|pavucontrol")));
    EXPECT_TRUE(outsideNames.contains(QRegularExpression(QStringLiteral("\\p{Han}")))) << text.toStdString();
    EXPECT_FALSE(outsideNames.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}")))) << text.toStdString();
    EXPECT_FALSE(text.contains(u'/')) << text.toStdString();
}

TEST(PlatformFailureTextsTest, EachFailureIsChineseWithoutAPathAndKeepsItsDetailForTheLog)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("recordings"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString damaged = dir.filePath(QStringLiteral("damaged.m4a"));
    writeFile(damaged, QByteArray(4096, 'x'));
    const QString vanished = dir.filePath(QStringLiteral("vanished"));
    ASSERT_TRUE(QDir().mkpath(vanished));
    ASSERT_TRUE(QDir(vanished).removeRecursively());
    const QByteArray refusedServer = "tcp:127.0.0.1:" + QByteArray::number(support::closedPort());

    struct Row {
        const char* name;
        Failing fail;
        QString shown;
        QStringList detailHolds; // the system's words and the path, for the debug log
    };
    const Row rows[] = {
        {"the sound server refuses the connection",
         [&] {
             support::ScopedEnvironment server("PULSE_SERVER", refusedServer);
             PulseConnection connection(QStringLiteral("Aurelin test"));
             support::awaitTask(connectTo(connection));
         },
         QStringLiteral("连不上声音服务器，请确认 PipeWire 或 PulseAudio 正在运行。"),
         {QStringLiteral("Connection refused")}},
        {"FFmpeg finds invalid data", [&] { (void)AudioFileDecoder::open(damaged); },
         QStringLiteral("未能读取文件“damaged.m4a”，因为文件已损坏。"),
         {damaged, QStringLiteral("Invalid data found")}},
        {"the disk is full (ENOSPC)",
         [] {
             QFile full(QStringLiteral("/dev/full"));
             ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
             if (full.write(QByteArray(4096, 'x')) != 4096 || !full.flush()) {
                 throw PlatformError::file(FileError::unwritable(full.fileName(), full.errorString()));
             }
         },
         QStringLiteral("未能写入文件“full”，因为磁盘空间已满。"),
         {QStringLiteral("/dev/full"), qt_error_string(ENOSPC)}},
        {"the folder refuses the write (EACCES)",
         [&] {
             const support::WriteRefusal refusal(folder);
             (void)WavFileWriter::create(QDir(folder).filePath(QStringLiteral("take.wav")),
                                         PcmBufferView::SampleFormat::float32, 1, 48000);
         },
         QStringLiteral("未能写入文件“take.wav”，因为没有权限。"),
         {folder, qt_error_string(EACCES)}},
        {"the folder has vanished",
         [&] {
             (void)WavFileWriter::create(QDir(vanished).filePath(QStringLiteral("take.wav")),
                                         PcmBufferView::SampleFormat::float32, 1, 48000);
         },
         QStringLiteral("未能写入文件“take.wav”，因为文件夹已不存在。"),
         {vanished, qt_error_string(ENOENT)}},
        {"a move into a vanished folder",
         [&] { FileMoves::moveToNew(damaged, QDir(vanished).filePath(QStringLiteral("moved.m4a"))); },
         QStringLiteral("未能写入文件“moved.m4a”，因为文件夹已不存在。"),
         {vanished}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.fail();
            ADD_FAILURE() << "did not fail";
        } catch (const AppError& error) {
            EXPECT_EQ(error.errorDescription(), row.shown);
            expectReadable(error.errorDescription());
            const QString logged = debugText(error);
            EXPECT_TRUE(logged.startsWith(row.shown)) << logged.toStdString();
            for (const QString& words : row.detailHolds) {
                EXPECT_TRUE(error.systemDetail().contains(words)) << error.systemDetail().toStdString();
            }
        }
    }
    EXPECT_TRUE(QFile::exists(damaged)) << "a failed move keeps its file";
}

// The words of a system error number, found in whatever text carries them, become the cause.
TEST(PlatformFailureTextsTest, TheSystemsWordsNameTheCause)
{
    const std::pair<int, const char16_t*> causes[] = {
        {ENOSPC, u"磁盘空间已满"},    {EFBIG, u"磁盘空间已满"}, {EACCES, u"没有权限"},
        {EROFS, u"磁盘是只读的"},     {ENOENT, u"文件夹已不存在"}, {ENOTDIR, u"文件夹已不存在"},
        {EIO, u"磁盘读写出错"},       {EEXIST, u"同名文件已存在"},
    };
    for (const auto& [errorNumber, cause] : causes) {
        SCOPED_TRACE(errorNumber);
        const QString words = QStringLiteral("Cannot open for output: ") + qt_error_string(errorNumber);
        EXPECT_EQ(systemErrorNumber(words), errorNumber);
        EXPECT_EQ(FileError::unwritable(QStringLiteral("/a/b.wav"), words).errorDescription(),
                  QStringLiteral("未能写入文件“b.wav”，因为") + QString::fromUtf16(cause) + QStringLiteral("。"));
    }
    // Words that name no cause leave it out, and so does no message at all.
    EXPECT_EQ(FileError::unreadable(QStringLiteral("/a/b.wav"), QStringLiteral("Cannot open /a/b.wav for input"))
                  .errorDescription(),
              QStringLiteral("未能读取文件“b.wav”。"));
    EXPECT_EQ(FileError::uncopyable(QStringLiteral("/a/b.wav"), QString()).errorDescription(),
              QStringLiteral("未能复制文件“b.wav”。"));
}

} // namespace
