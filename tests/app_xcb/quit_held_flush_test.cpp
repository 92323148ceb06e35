// The quit and the settings against a disk that holds up every flush, whoever makes it (Qt's own
// file commits included), through the preload library of the tests' own.
#include "../app/app_process.h"
#include "../app/process_end.h"
#include "session/core/app_lifecycle.h"
#include "session/core/settings_persistence.h"
#include "session/core/translator_view_model.h"
#include "transcript/transcript_journal.h"
#include "transcript/transcript_log_store.h"
#include "records/prompter_library.h"
#include "session/library/crash_fixture.h"
#include "session/view_model_fixture.h"
#include "support/event_loop_stall.h"
#include "support/fake_lark_cli.h"
#include "support/flush_tripwire.h"
#include "support/scoped_environment.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "x_tools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

bool onXServer()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The folder as the system names it in /proc/self/fd, with a slash at its end.
QByteArray flushPrefix(const QString& folder)
{
    return (QFileInfo(folder).canonicalFilePath() + QLatin1Char('/')).toLocal8Bit();
}

// The files the process holds open that could be the materials library's next file: in the
// support folder itself, unnamed (as QSaveFile makes it where the system allows) or named after
// the library, each as the system names it.
std::set<QByteArray> libraryFilesOpenIn(qint64 pid, const QString& support)
{
    const QByteArray folder = flushPrefix(support);
    const QString descriptors = QStringLiteral("/proc/%1/fd").arg(pid);
    static const QRegularExpression candidate(QStringLiteral("^(#[0-9]+ \\(deleted\\)|prompter\\.json\\..+)$"));
    std::set<QByteArray> open;
    for (const QString& fd : QDir(descriptors).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t length = ::readlink((descriptors + u'/' + fd).toLocal8Bit().constData(), target, sizeof target - 1);
        if (length <= 0) {
            continue;
        }
        const QByteArray path(target, qsizetype(length));
        if (path.startsWith(folder) && candidate.match(QString::fromLocal8Bit(path.mid(folder.size()))).hasMatch()) {
            open.insert(path);
        }
    }
    return open;
}

// Adds a material through the window as a user does, by the keyboard alone: the toolbar's "我的
// 资料", the empty sheet's "关联飞书文档", the link typed into its prompt and confirmed. The
// toolbar's buttons close the window's focus chain ("我的资料" third from its end, before the
// debug log and the settings), and the empty sheet starts on its "完成", the Lark button next.
void addMaterialThroughTheWindow(const QString& display, qint64 pid, WId window, const QString& link)
{
    using aurelin::testing::focusedWindow;
    using aurelin::testing::waitUntil;
    using aurelin::testing::xToolRuns;
    const QString xdotool = QStringLiteral("xdotool");
    ASSERT_TRUE(waitUntil([&] { return aurelin::testing::focusedWindow(display) == window; })) << "the window has the keyboard";
    ASSERT_TRUE(xToolRuns(display, xdotool,
                          {QStringLiteral("key"), QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"),
                           QStringLiteral("shift+Tab"), QStringLiteral("space")}));
    ASSERT_TRUE(waitUntil([&] {
        const WId focused = aurelin::testing::focusedWindow(display);
        return focused != 0 && focused != window && aurelin::testing::windowProcess(display, focused) == pid;
    })) << "a sheet has the keyboard";
    ASSERT_TRUE(xToolRuns(display, xdotool, {QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("space")}));
    ASSERT_TRUE(waitUntil([&] {
        const WId focused = aurelin::testing::focusedWindow(display);
        return focused != 0 && aurelin::testing::windowName(display, focused) == QStringLiteral("关联飞书文档");
    })) << "the Lark prompt has the keyboard";
    ASSERT_TRUE(xToolRuns(display, xdotool, {QStringLiteral("type"), link}));
    ASSERT_TRUE(xToolRuns(display, xdotool, {QStringLiteral("key"), QStringLiteral("Return")}));
}

} // namespace

// A quit while the disk holds every flush under the home for 40 s, on a first start, on a home
// whose coach topic the last save did not hold, on a launch that finds a crash journal to
// recover, and right after a material was added through the window, by SIGTERM and by closing
// the window: the process's end has begun within the quit's limit and its margin, on the steady
// clock from the request, and a few seconds more that a busy machine may take to wake the
// backstop's thread and this one's polling, long before the disk lets the quit's own flushes go
// (how long the kernel then takes to tear a large instrumented process down is not the
// program's to bound, and a busy machine draws it out); and the index on disk is
// still the previous one, whole, with the cut named in the debug log; the materials library is
// the previous one, whole, or holds the added material. The journal's quit is asked as soon as
// the window is up, while the recovery's writes are held; a window's thread found flushing the
// recovery (the preload's tripwire log names it) fails. The material's is asked once its write
// has begun (the process holds the library's next file open), while that write is held. The one
// real-time check of that limit, as the quit promises it in real time.
TEST(QuitHeldFlushTest, TheProcessEndsWithinTheLimitAndASecondWhateverTheDiskHolds)
{
    if (!onXServer()) {
        GTEST_SKIP() << "no test X server (AURELIN_TEST_DISPLAY is set by scripts/test)";
    }
    const QString display = qEnvironmentVariable("AURELIN_TEST_DISPLAY");
    struct Case {
        const char* home;
        const char* way;
        bool firstStart;
        bool crashJournal = false;
        bool material = false;
    };
    const Case cases[] = {
        {"a first start", "SIGTERM", true},
        {"a changed coach topic", "SIGTERM", false},
        {"a changed coach topic", "closing the window", false},
        {"a crash journal to recover", "SIGTERM", false, true},
        {"a material just added", "SIGTERM", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.home) + ", " + c.way);
        // The material comes from a Lark document, fetched by a stand-in lark-cli in a home of
        // its own, which the process is started in.
        std::optional<aurelin::testing::FakeLarkCli> lark;
        const QString larkLink = QStringLiteral("https://example.feishu.cn/docx/QuitHeldFlush");
        const QByteArray materialText = "合同编号 K-2041";
        if (c.material) {
            if (const auto installed = aurelin::testing::FakeLarkCli::installedAtFixedPlace()) {
                // It would be run before the stand-in, against the real service.
                std::fprintf(stderr, "case left out: a lark-cli is installed at %s\n", qPrintable(*installed));
                continue;
            }
            lark.emplace();
            lark->setOutput(R"({"data":{"markdown":")" + materialText + R"("}})");
            lark->install(R"(cat "$HOME/out.json")");
        }
        aurelin::testing::AppProcessFolders folders;
        QProcessEnvironment env = folders.environment();
        env.remove(QStringLiteral("VLM_PREVIEW_TRANSCRIPT")); // the debug log is written
        const QString support = folders.supportFolder();
        const QByteArray previousIndex = R"([])";
        if (!c.firstStart) {
            // A user past the first-run sheet, whose topic was typed since the practice history
            // was last saved (kept in the older key, which the next save replaces).
            env.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-test"));
            const QString config = env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Velmora");
            ASSERT_TRUE(QDir().mkpath(config));
            QFile defaults(config + QStringLiteral("/defaults.json"));
            ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
            defaults.write(R"({"finished_onboarding":true,"coach_topic":"旅行"})");
            defaults.close();
            ASSERT_TRUE(QDir().mkpath(support));
            QFile index(support + QStringLiteral("/recordings.json"));
            ASSERT_TRUE(index.open(QIODevice::WriteOnly));
            index.write(previousIndex);
            index.close();
        }
        QByteArray previousLibrary;
        if (c.material) {
            // A library without notes, which the window shows as its empty sheet.
            const aurelin::testing::MainThreadFlushesMeant laidOut;
            ASSERT_FALSE(PrompterLibrary::empty().save(support).has_value());
            QFile library(support + QStringLiteral("/prompter.json"));
            ASSERT_TRUE(library.open(QIODevice::ReadOnly));
            previousLibrary = library.readAll();
        }
        if (c.crashJournal) {
            // A session the index never listed, as a crash leaves it.
            const aurelin::testing::MainThreadFlushesMeant laidOut;
            const auto journal = TranscriptJournal::make(
                QUuid::createUuid(), TranscriptLogStore::folder(support, TranscriptFolder::journals));
            ASSERT_NE(journal, nullptr);
            ASSERT_FALSE(journal->record(aurelin::testing::CrashFixture::logOf(6)).has_value());
            journal->close();
        }
        const QString tripwireLog = folders.data(QStringLiteral("tripwire.log"));
        env.insert(QStringLiteral("AURELIN_FLUSH_TRIPWIRE_LOG"), tripwireLog);
        const auto flushingTheRecovery = [&] {
            QFile noted(tripwireLog);
            if (!c.crashJournal || !noted.open(QIODevice::ReadOnly)) {
                return false;
            }
            for (const QByteArray& line : noted.readAll().split('\n')) {
                if (!line.isEmpty() && !line.contains("instance.lock")) {
                    return true;
                }
            }
            return false;
        };
        env.insert(QStringLiteral("LD_PRELOAD"), aurelin::testing::flushFaultsLibrary());
        env.insert(QStringLiteral("AURELIN_FLUSH_FAULT_PREFIX"),
                   QString::fromLocal8Bit(flushPrefix(QFileInfo(folders.data()).absolutePath())));
        env.insert(QStringLiteral("AURELIN_FLUSH_FAULT"), QStringLiteral("hold:40"));

        QProcess app;
        ASSERT_TRUE(aurelin::testing::startOnXServer(app, env, display));
        std::vector<WId> windows;
        bool recovering = false;
        ASSERT_TRUE(aurelin::testing::waitUntil([&] {
            windows = aurelin::testing::windowsOf(display, app.processId());
            recovering = flushingTheRecovery();
            return !windows.empty() || recovering || app.state() != QProcess::Running;
        }, 90000)); // the disk holds the start's own flushes too
        ASSERT_TRUE(!windows.empty() || recovering) << "the window came up";
        if (c.material) {
            ASSERT_EQ(windows.size(), 1u) << "the main window alone";
            const std::set<QByteArray> before = libraryFilesOpenIn(app.processId(), support);
            ASSERT_NO_FATAL_FAILURE(addMaterialThroughTheWindow(display, app.processId(), windows.front(), larkLink));
            ASSERT_TRUE(aurelin::testing::waitUntil([&] {
                const std::set<QByteArray> open = libraryFilesOpenIn(app.processId(), support);
                return std::any_of(open.begin(), open.end(), [&](const QByteArray& file) { return !before.contains(file); });
            })) << "the library's write began";
        }

        QElapsedTimer sinceTheRequest; // the steady clock
        sinceTheRequest.start();
        if (std::string_view(c.way) == "SIGTERM") {
            app.terminate();
        } else {
            ASSERT_EQ(windows.size(), 1u) << "the main window alone";
            ASSERT_TRUE(aurelin::testing::askToClose(display, windows.front())) << "the window answered after taking the close request";
            sinceTheRequest.restart(); // the close request was taken by now
        }
        const qint64 pid = app.processId();
        ASSERT_TRUE(aurelin::testing::waitUntil(
            [&] { return app.state() == QProcess::NotRunning || aurelin::testing::beganToEnd(pid); }, 60000))
            << "still running a minute after the request";
        const qint64 took = sinceTheRequest.elapsed();
        ASSERT_TRUE(app.state() == QProcess::NotRunning || app.waitForFinished(60000))
            << "still not gone a minute after it began to end";
        EXPECT_LE(took, qint64((quitLimitSeconds + quitEndMarginSeconds + 5.0) * 1000.0))
            << "ms from the request to the process's end";
        std::fprintf(stderr, "began to end %lld ms after the request, gone after %lld ms\n", (long long)took,
                     (long long)sinceTheRequest.elapsed());
        EXPECT_TRUE(aurelin::testing::endedCleanly(app));

        QFile index(support + QStringLiteral("/recordings.json"));
        if (c.firstStart) {
            EXPECT_TRUE(!index.exists() || QJsonDocument::fromJson(index.readAll()).isArray());
        } else {
            ASSERT_TRUE(index.open(QIODevice::ReadOnly));
            EXPECT_EQ(index.readAll(), previousIndex);
        }
        if (c.material) {
            QFile library(support + QStringLiteral("/prompter.json"));
            ASSERT_TRUE(library.open(QIODevice::ReadOnly));
            const QByteArray written = library.readAll();
            if (written != previousLibrary) {
                const PrompterLibrary::Loaded loaded = PrompterLibrary::load(support, Date{});
                ASSERT_EQ(loaded.state, PrompterLibrary::FileState::loaded) << written.toStdString();
                ASSERT_EQ(loaded.library.notes.size(), 1u) << written.toStdString();
                EXPECT_EQ(loaded.library.notes.front().text, QString::fromUtf8(materialText));
            }
        }
        const QByteArray logs = folders.debugLog();
        // The recovery's writes are the index worker's: the window's thread flushed none of them.
        EXPECT_FALSE(recovering) << "the window's thread flushed the recovery";
        EXPECT_TRUE(logs.contains("(quit_save_cut_short)")) << logs.toStdString();
    }
}

// A settings change while the disk holds every flush of the settings' folder for 2 s: the file
// is written off the window's thread, whose event loop keeps turning all the while.
TEST(QuitHeldFlushTest, ASettingsChangeOnAHeldDiskLeavesTheWindowTurning)
{
    ASSERT_TRUE(qEnvironmentVariable("LD_PRELOAD").contains(QStringLiteral("aurelin_flush_faults")))
        << "the tests run with the flush faults preloaded (tests/CMakeLists.txt)";
    aurelin::testing::ViewModelFixture fixture;
    const std::unique_ptr<TranslatorViewModel> vm = fixture.makeViewModel();
    ASSERT_TRUE(fixture.temp.defaults().waitForPendingWrites());

    const aurelin::testing::ScopedEnvironment prefix("AURELIN_FLUSH_FAULT_PREFIX", flushPrefix(fixture.temp.folder()));
    const aurelin::testing::ScopedEnvironment hold("AURELIN_FLUSH_FAULT", "hold:2");
    QElapsedTimer held;
    held.start();
    const aurelin::testing::EventLoopStallMeter meter;
    vm->setPerspective(vm->settings().perspective == Perspective::solo ? Perspective::shared : Perspective::solo);
    std::optional<bool> written;
    fixture.temp.defaults().whenWritten([&](bool ok) { written = ok; });
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return written.has_value(); }));
    EXPECT_EQ(written, true);
    EXPECT_GE(held.elapsed(), 2000) << "the write was held";
    EXPECT_LT(meter.longestStallMs(), aurelin::testing::noticeableStallMs);
    EXPECT_EQ(fixture.temp.reopenDefaults().string(QStringLiteral("perspective")),
              toRaw(vm->settings().perspective));
}
