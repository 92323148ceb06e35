// The quit and the settings against a disk that holds up every flush, whoever makes it (Qt's own
// file commits included), through the preload library of the tests' own.
#include "../app/app_process.h"
#include "session/core/app_lifecycle.h"
#include "session/core/settings_persistence.h"
#include "session/core/translator_view_model.h"
#include "transcript/transcript_journal.h"
#include "transcript/transcript_log_store.h"
#include "session/library/crash_fixture.h"
#include "session/view_model_fixture.h"
#include "support/event_loop_stall.h"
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

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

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

// The top-level windows of the application on the X server, mapped by the process pid.
std::vector<WId> windowsOf(const QString& display, qint64 pid)
{
    static const QRegularExpression line(QStringLiteral("(0x[0-9a-f]+) \"[^\"\\n]*\": \\(\"aurelin\" "));
    std::vector<WId> windows;
    auto matches = line.globalMatch(
        aurelin::testing::xToolOutput(display, QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")}));
    while (matches.hasNext()) {
        const WId window = WId(matches.next().captured(1).toULongLong(nullptr, 16));
        if (aurelin::testing::windowProcess(display, window) == pid) {
            windows.push_back(window);
        }
    }
    return windows;
}

// Asks the window to close as a window manager does when its close button is pressed.
bool askToClose(const QString& display, WId window)
{
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(
        xcb_connect(display.toLocal8Bit().constData(), nullptr), xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0) {
        return false;
    }
    const auto atom = [&](const char* name) {
        const std::unique_ptr<xcb_intern_atom_reply_t, void (*)(void*)> reply(
            xcb_intern_atom_reply(connection.get(), xcb_intern_atom(connection.get(), 0, uint16_t(std::strlen(name)), name),
                                  nullptr),
            std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection.get(), 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // A round trip: the server has sent the event on before this connection goes away, which
    // could otherwise drop the request still unread on a busy machine.
    const std::unique_ptr<xcb_get_input_focus_reply_t, void (*)(void*)> synced(
        xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr), std::free);
    return synced != nullptr;
}

} // namespace

// A quit while the disk holds every flush under the home for 20 s, on a first start, on a home
// whose coach topic the last save did not hold, and on a launch that finds a crash journal to
// recover, by SIGTERM and by closing the window: the process has ended within the quit's limit
// and a second, on the steady clock from the request, and the index on disk is still the
// previous one, whole, with the cut named in the debug log. The journal's quit is asked as soon
// as the window is up or the window's thread is found flushing the recovery (the preload's
// tripwire log names it), whichever comes first: either way while the recovery's writes are
// held. The one real-time check of that limit, as the quit promises it in real time.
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
    };
    const Case cases[] = {
        {"a first start", "SIGTERM", true},
        {"a changed coach topic", "SIGTERM", false},
        {"a changed coach topic", "closing the window", false},
        {"a crash journal to recover", "SIGTERM", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.home) + ", " + c.way);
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
        env.insert(QStringLiteral("AURELIN_FLUSH_FAULT"), QStringLiteral("hold:20"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);

        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(aurelin::testing::applicationExecutable(), QStringList());
        ASSERT_TRUE(app.waitForStarted(30000));
        std::vector<WId> windows;
        bool recovering = false;
        ASSERT_TRUE(aurelin::testing::waitUntil([&] {
            windows = windowsOf(display, app.processId());
            recovering = flushingTheRecovery();
            return !windows.empty() || recovering || app.state() != QProcess::Running;
        }, 90000)); // the disk holds the start's own flushes too
        ASSERT_TRUE(!windows.empty() || recovering) << "the window came up";

        QElapsedTimer sinceTheRequest; // the steady clock
        sinceTheRequest.start();
        if (std::string_view(c.way) == "SIGTERM") {
            app.terminate();
        } else {
            ASSERT_EQ(windows.size(), 1u) << "the main window alone";
            ASSERT_TRUE(askToClose(display, windows.front()));
        }
        ASSERT_TRUE(app.waitForFinished(60000)) << "still running a minute after the request";
        const qint64 took = sinceTheRequest.elapsed();
        EXPECT_LE(took, qint64((quitLimitSeconds + 1.0) * 1000.0)) << "ms from the request to the process's end";
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);

        QFile index(support + QStringLiteral("/recordings.json"));
        if (c.firstStart) {
            EXPECT_TRUE(!index.exists() || QJsonDocument::fromJson(index.readAll()).isArray());
        } else {
            ASSERT_TRUE(index.open(QIODevice::ReadOnly));
            EXPECT_EQ(index.readAll(), previousIndex);
        }
        QByteArray logs;
        for (const QString& name : QDir(support + QStringLiteral("/logs")).entryList({QStringLiteral("session-*.log")})) {
            QFile log(support + QStringLiteral("/logs/") + name);
            if (log.open(QIODevice::ReadOnly)) {
                logs += log.readAll();
            }
        }
        if (!recovering) {
            EXPECT_TRUE(logs.contains("(quit_save_cut_short)")) << logs.toStdString();
        }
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
