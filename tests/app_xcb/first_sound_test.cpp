// The real application's first sound on a machine that never played any: GStreamer's plug-in
// registry does not exist yet, and the media backend's start scans the plug-ins and writes it.
#include "../app/app_process.h"
#include "base/date.h"
#include "records/recording_entry.h"
#include "support/flush_tripwire.h"
#include "support/test_paths.h"
#include "support/test_sound.h"
#include "support/wait.h"
#include "x_tools.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPoint>
#include <QProcess>
#include <QScreen>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// The light skin's accent, in which the player bar's play button is a filled disc.
constexpr QRgb accent = 0x2F5D9E;

bool nearAccent(QRgb pixel)
{
    return std::abs(qRed(pixel) - qRed(accent)) <= 8 && std::abs(qGreen(pixel) - qGreen(accent)) <= 8
           && std::abs(qBlue(pixel) - qBlue(accent)) <= 8;
}

// Where the window shows its play button: the one disc of the accent's colour about the symbols'
// size (its triangle cut out of it). The buttons filled with the accent are far wider than tall,
// and the accent's letters (the selected recording's title) fill little of their box.
std::optional<QPoint> playButtonIn(const QImage& window)
{
    const int width = window.width();
    const int height = window.height();
    std::vector<bool> seen(std::size_t(width) * std::size_t(height), false);
    std::vector<QPoint> discs;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (seen[std::size_t(y) * std::size_t(width) + std::size_t(x)] || !nearAccent(window.pixel(x, y))) {
                continue;
            }
            QRect box(x, y, 1, 1);
            int count = 0;
            std::vector<QPoint> open{QPoint(x, y)};
            seen[std::size_t(y) * std::size_t(width) + std::size_t(x)] = true;
            while (!open.empty()) {
                const QPoint at = open.back();
                open.pop_back();
                ++count;
                box = box.united(QRect(at, QSize(1, 1)));
                for (const QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint next = at + step;
                    if (next.x() < 0 || next.y() < 0 || next.x() >= width || next.y() >= height) {
                        continue;
                    }
                    const std::size_t index = std::size_t(next.y()) * std::size_t(width) + std::size_t(next.x());
                    if (!seen[index] && nearAccent(window.pixel(next))) {
                        seen[index] = true;
                        open.push_back(next);
                    }
                }
            }
            const bool symbolSized = box.width() >= 16 && box.width() <= 34 && std::abs(box.width() - box.height()) <= 2;
            if (symbolSized && count * 100 >= box.width() * box.height() * 45 && count * 100 <= box.width() * box.height() * 85) {
                discs.push_back(box.center());
            }
        }
    }
    return discs.size() == 1 ? std::optional(discs.front()) : std::nullopt;
}

// Whether a file in the folder has a name that starts with prefix.
bool anyFileStartingWith(const QString& folder, const QString& prefix)
{
    return !QDir(folder).entryList({prefix + u'*'}, QDir::Files | QDir::Hidden).isEmpty();
}

} // namespace

// The application starts the media backend on a thread of its own as its window shows. At the
// first start on this machine (no registry) the disk holds the registry's flush for a while, and
// the user presses the play button of the recording the window shows meanwhile; at the next
// start the registry is there. Either way the recording plays (its stream reaches the test sound
// server) and the window's thread made no flush (the preload's tripwire log stays empty), and the
// next start writes no registry again.
TEST(FirstSoundTest, ARecordingPlaysWithoutTheWindowsThreadFlushingAtTheFirstStartAndTheNext)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "no test X server (AURELIN_TEST_DISPLAY is set by scripts/test)";
    }
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    const QString display = qEnvironmentVariable("AURELIN_TEST_DISPLAY");

    aurelin::testing::AppProcessFolders folders;
    const QString support = folders.supportFolder();
    // A silent recording, so that the sinks the other tests measure hear nothing of it; long
    // enough for its stream to be seen.
    RecordingEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = QStringLiteral("第一次回放");
    entry.mode = SessionLabel::interpret;
    entry.status = RecordingStatus::complete;
    entry.createdAt = Date::fromDateTime(QDateTime::currentDateTimeUtc());
    entry.duration = 5;
    entry.relativeAudioPath = QStringLiteral("Recordings/first.wav");
    ASSERT_TRUE(QDir().mkpath(support + QStringLiteral("/Recordings")));
    {
        QFile audio(support + u'/' + *entry.relativeAudioPath);
        ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
        ASSERT_GT(audio.write(aurelin::testing::monoWav(std::vector<float>(48000 * 5, 0.0f), 48000)), 0);
        QFile index(support + QStringLiteral("/recordings.json"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write(QJsonDocument(QJsonArray{entry.toJson(Date::fromDateTime(QDateTime::currentDateTimeUtc()))}).toJson());
    }
    // A user past the first-run sheet.
    const QString config = folders.environment().value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Velmora");
    ASSERT_TRUE(QDir().mkpath(config));
    {
        QFile defaults(config + QStringLiteral("/defaults.json"));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        defaults.write(R"({"finished_onboarding":true})");
    }
    const QString cache = folders.data(QStringLiteral("cache"));
    const QString registry = cache + QStringLiteral("/gstreamer-1.0/registry.bin");

    struct Case {
        const char* start;
        bool registryThere;
    };
    const Case cases[] = {{"the first start on a machine that never played sound", false},
                          {"the next start", true}};
    std::optional<QDateTime> writtenAt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        ASSERT_EQ(QFileInfo::exists(registry), c.registryThere);
        QProcessEnvironment env = folders.environment();
        env.remove(QStringLiteral("VLM_PREVIEW_TRANSCRIPT")); // the library as stored
        env.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-test"));
        env.insert(QStringLiteral("PULSE_SERVER"), qEnvironmentVariable("PULSE_SERVER"));
        env.insert(QStringLiteral("GST_REGISTRY"), registry);
        const QString tripwireLog = folders.data(QStringLiteral("tripwire-%1.log").arg(int(c.registryThere)));
        env.insert(QStringLiteral("AURELIN_FLUSH_TRIPWIRE_LOG"), tripwireLog);
        env.insert(QStringLiteral("LD_PRELOAD"), aurelin::testing::flushFaultsLibrary());
        // The registry's folder is made by its write; the preload knows it by the system's name.
        env.insert(QStringLiteral("AURELIN_FLUSH_FAULT_PREFIX"),
                   QFileInfo(QFileInfo(cache).absolutePath()).canonicalFilePath() + QStringLiteral("/cache/"));
        env.insert(QStringLiteral("AURELIN_FLUSH_FAULT"), QStringLiteral("hold:8"));

        QProcess app;
        ASSERT_TRUE(aurelin::testing::startOnXServer(app, env, display));
        const qint64 pid = app.processId();
        std::vector<WId> windows;
        ASSERT_TRUE(aurelin::testing::waitUntil(
            [&] {
                windows = aurelin::testing::windowsOf(display, pid);
                return !windows.empty() || app.state() != QProcess::Running;
            },
            90000));
        ASSERT_EQ(windows.size(), 1u) << "the main window alone";
        if (!c.registryThere) {
            // The start is writing the registry, its flush held.
            ASSERT_TRUE(aurelin::testing::waitUntil(
                [&] { return QFileInfo::exists(registry) || anyFileStartingWith(QFileInfo(registry).absolutePath(), QStringLiteral("registry.bin.tmp")); },
                90000));
        }
        std::optional<QPoint> play;
        ASSERT_TRUE(aurelin::testing::waitUntil([&] {
            play = playButtonIn(
                QGuiApplication::primaryScreen()->grabWindow(windows.front()).toImage().convertToFormat(QImage::Format_RGB32));
            return play.has_value();
        })) << "the window shows the recording's play button";
        ASSERT_TRUE(aurelin::testing::xToolRuns(
            display, QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(windows.front()),
             QString::number(play->x()), QString::number(play->y()), QStringLiteral("click"), QStringLiteral("1")}));
        if (!c.registryThere) {
            EXPECT_FALSE(QFileInfo::exists(registry)) << "sound was asked for while the start still ran";
        }
        EXPECT_TRUE(aurelin::testing::waitUntil(
            [&] { return aurelin::testing::playbackStreamOfProcess(pid) >= 0 || app.state() != QProcess::Running; },
            90000))
            << "the recording's stream reached the sound server";
        EXPECT_GE(aurelin::testing::playbackStreamOfProcess(pid), 0);
        ASSERT_TRUE(QFileInfo::exists(registry));
        const QDateTime modified = QFileInfo(registry).lastModified();
        if (writtenAt) {
            EXPECT_EQ(modified, *writtenAt) << "the registry was written again";
        }
        writtenAt = modified;

        app.terminate();
        ASSERT_TRUE(app.waitForFinished(60000));
        EXPECT_TRUE(aurelin::testing::endedCleanly(app));
        QFile noted(tripwireLog);
        EXPECT_FALSE(noted.exists()) << "the window's thread flushed:\n"
                                     << (noted.open(QIODevice::ReadOnly) ? noted.readAll().toStdString() : std::string());
    }
}
