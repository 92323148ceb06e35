#include "app/content_view.h"

#include "../app/app_process.h"
#include "platform/system_appearance.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/scoped_environment.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "x_tools.h"

#include "app/sheets/sheet_host.h"
#include "app/toolbar/window_toolbar.h"
#include "app/window_state.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QToolButton>
#include <QWindow>

#include <cstdlib>
#include <memory>
#include <utility>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

using namespace aurelin;

namespace {

bool onXServer()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The colour the X server shows at the middle of the window's detail column.
QRgb groundOnScreen(const ContentView& window)
{
    const QPoint at = window.mapToGlobal(QPoint(window.width() - 100, window.height() - 100));
    const QPixmap grabbed = window.screen()->grabWindow(0, at.x(), at.y(), 1, 1);
    return grabbed.toImage().pixel(0, 0) & 0xFFFFFF;
}

// A mapped top-level window of an `aurelin` process on the X server.
struct MappedWindow {
    WId id = 0;
    QSize size;
};

// The mapped top-level windows of the application (their titles follow the mode), from xwininfo.
std::vector<MappedWindow> mappedAurelinWindows(const QString& display)
{
    const QString tree = aurelin::testing::xToolOutput(display, QStringLiteral("xwininfo"),
                                                       {QStringLiteral("-root"), QStringLiteral("-tree")});
    static const QRegularExpression line(
        QStringLiteral("(0x[0-9a-f]+) \"[^\"\\n]*\": \\(\"aurelin\" .*\\)\\s+(\\d+)x(\\d+)\\+"));
    std::vector<MappedWindow> windows;
    auto matches = line.globalMatch(tree);
    while (matches.hasNext()) {
        const auto match = matches.next();
        windows.push_back({WId(match.captured(1).toULongLong(nullptr, 16)),
                           QSize(match.captured(2).toInt(), match.captured(3).toInt())});
    }
    return windows;
}

// What the X server reports of its top-level windows being restacked, heard from the moment it is
// made: each report is the window and the sibling it now lies directly above.
class RestackReports {
public:
    explicit RestackReports(const QString& display)
        : connection_(xcb_connect(display.toLocal8Bit().constData(), nullptr), xcb_disconnect)
    {
        if (xcb_connection_has_error(connection_.get()) != 0) {
            return;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_.get(), root, XCB_CW_EVENT_MASK, &mask);
        // A round trip, so that nothing done after this constructor goes unheard.
        std::free(xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
    }

    [[nodiscard]] bool listening() const { return xcb_connection_has_error(connection_.get()) == 0; }

    // Whether `upper` was raised directly above `lower` after `lower` had been raised directly
    // above it: the server's own record of a window brought forward and its sheet put back on top.
    [[nodiscard]] bool putBackAbove(WId upper, WId lower)
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_.get())) {
            if ((event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
                const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
                reports_.emplace_back(configure->window, configure->above_sibling);
            }
            std::free(event);
        }
        bool covered = false;
        for (const auto& [window, above] : reports_) {
            if (window == lower && above == upper) {
                covered = true;
            } else if (covered && window == upper && above == lower) {
                return true;
            }
        }
        return false;
    }

private:
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection_;
    std::vector<std::pair<WId, WId>> reports_;
};

// The size of the widest mapped top-level window of the application.
std::optional<QSize> mappedAurelinWindow(const QString& display)
{
    std::optional<QSize> widest;
    for (const MappedWindow& window : mappedAurelinWindows(display)) {
        if (!widest || window.size.width() > widest->width()) {
            widest = window.size;
        }
    }
    return widest;
}

// The pixels the X server shows for a window, read back from the server.
QImage pixelsOnScreen(WId window)
{
    return QGuiApplication::primaryScreen()->grabWindow(window).toImage().convertToFormat(QImage::Format_RGB32);
}

// How many pixels of the rectangle are within a few steps of the colour.
int pixelsNear(const QImage& image, const QRect& area, QRgb colour)
{
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (std::abs(qRed(pixel) - qRed(colour)) <= 8 && std::abs(qGreen(pixel) - qGreen(colour)) <= 8
                && std::abs(qBlue(pixel) - qBlue(colour)) <= 8) {
                ++count;
            }
        }
    }
    return count;
}

// The light skin's ground, which the window paints.
constexpr QRgb lightGround = 0xEEF1F6;

// How many pixels of two pictures of one size agree within a few steps in every channel.
int agreeingPixels(const QImage& one, const QImage& other)
{
    int count = 0;
    for (int y = 0; y < std::min(one.height(), other.height()); ++y) {
        for (int x = 0; x < std::min(one.width(), other.width()); ++x) {
            const QRgb a = one.pixel(x, y);
            const QRgb b = other.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8
                && std::abs(qBlue(a) - qBlue(b)) <= 8) {
                ++count;
            }
        }
    }
    return count;
}

// How many pixels of the rectangle are darker than text ink's threshold.
int inkPixels(const QImage& image, const QRect& area)
{
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 100) {
                ++count;
            }
        }
    }
    return count;
}

// Whether the X server shows the first-run sheet's welcome page: a light ground in every corner,
// the title "Aurelin" in dark ink across the middle and the accent-coloured "开始设置" button at
// the bottom right (the window beneath shows none of these there).
bool showsTheWelcomePage(const QImage& sheet)
{
    if (sheet.size() != QSize(640, 620)) {
        return false;
    }
    for (const QPoint corner : {QPoint(8, 8), QPoint(631, 8), QPoint(8, 611), QPoint(631, 611)}) {
        if (qGray(sheet.pixel(corner)) < 200) {
            return false;
        }
    }
    return inkPixels(sheet, QRect(200, 250, 240, 90)) >= 200
        && pixelsNear(sheet, QRect(480, 540, 150, 75), 0x2F5D9E) >= 500;
}

} // namespace

TEST(WindowSmokeTest, TheWindowOnTheXServerShowsTheSkinsGround)
{
    if (!onXServer()) {
        GTEST_SKIP() << "no test X server (AURELIN_TEST_DISPLAY is set by scripts/test)";
    }
    const aurelin::testing::ScopedEnvironment preview("VLM_PREVIEW_TRANSCRIPT", "1");
    aurelin::testing::ViewModelFixture fixture;
    FixedAppearance appearance;
    ContentView window(fixture.makeViewModel(), appearance);
    window.show();
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));

    // The X server paints on its own schedule: wait for the frame to arrive there.
    EXPECT_TRUE(aurelin::testing::waitUntil([&] { return groundOnScreen(window) == lightGround; }))
        << std::hex << groundOnScreen(window);
    window.viewModel().editSettings([](TranslatorSettings& settings) { settings.skin = Skin::night; });
    EXPECT_TRUE(aurelin::testing::waitUntil([&] { return groundOnScreen(window) == 0x0B0E13u; }))
        << std::hex << groundOnScreen(window);
}

// Starts the real executable and waits for its window (a few seconds on a loaded machine).
TEST(WindowSmokeTest, TheApplicationMapsItsWindowAndEndsCleanlyOnSigterm)
{
    if (!onXServer()) {
        GTEST_SKIP() << "no test X server (AURELIN_TEST_DISPLAY is set by scripts/test)";
    }
    const QString display = qEnvironmentVariable("AURELIN_TEST_DISPLAY");
    aurelin::testing::AppProcessFolders folders;
    QProcessEnvironment env = folders.environment();
    // A user who has finished the first-run sheet: the main window alone comes up.
    const QString config = env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Velmora");
    ASSERT_TRUE(QDir().mkpath(config));
    QFile defaults(config + QStringLiteral("/defaults.json"));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    defaults.write(R"({"finished_onboarding":true})");
    defaults.close();
    QProcess app;
    ASSERT_TRUE(aurelin::testing::startOnXServer(app, env, display));

    std::optional<QSize> mapped;
    aurelin::testing::waitUntil(
        [&] {
            mapped = mappedAurelinWindow(display);
            return mapped.has_value() || app.state() != QProcess::Running;
        });
    ASSERT_TRUE(mapped.has_value()) << "no window titled Aurelin within 10 s";
    EXPECT_GE(mapped->width(), 720);
    EXPECT_GE(mapped->height(), 520);

    app.terminate(); // SIGTERM
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_TRUE(aurelin::testing::endedCleanly(app));
}

// A new user's first start, with nothing in the folders: the first-run sheet opens over the window
// and the X server shows it. Start-up races hide in single runs, so the app starts five times.
TEST(WindowSmokeTest, TheFirstRunSheetPaintsOverTheWindowAtEveryStart)
{
    if (!onXServer()) {
        GTEST_SKIP() << "no test X server (AURELIN_TEST_DISPLAY is set by scripts/test)";
    }
    const QString display = qEnvironmentVariable("AURELIN_TEST_DISPLAY");
    for (int start = 1; start <= 5; ++start) {
        SCOPED_TRACE(start);
        aurelin::testing::AppProcessFolders folders;
        QProcessEnvironment env = folders.environment();
        env.remove(QStringLiteral("VLM_PREVIEW_TRANSCRIPT"));
        RestackReports restacks(display);
        ASSERT_TRUE(restacks.listening());
        QProcess app;
        ASSERT_TRUE(aurelin::testing::startOnXServer(app, env, display));

        std::optional<WId> sheet;
        aurelin::testing::waitUntil(
            [&] {
                for (const MappedWindow& window : mappedAurelinWindows(display)) {
                    if (window.size == QSize(640, 620)) {
                        sheet = window.id;
                    }
                }
                return sheet.has_value() || app.state() != QProcess::Running;
            });
        ASSERT_TRUE(sheet.has_value()) << "no first-run sheet within 20 s";
        // The main window: the widest of the others (a popup may be open too).
        WId window = 0;
        int widest = 0;
        for (const MappedWindow& mapped : mappedAurelinWindows(display)) {
            if (mapped.id != *sheet && mapped.size.width() > widest) {
                window = mapped.id;
                widest = mapped.size.width();
            }
        }
        ASSERT_NE(window, WId(0)) << "the sheet has no window under it";
        // The launch brings the window forward a moment after it shows, before or after the sheet
        // opens; a second start brings it forward once more, surely over the open sheet. The
        // sheet must be put back on top of it, and its pixels are read once the server has done both.
        QProcess again;
        ASSERT_TRUE(aurelin::testing::startOnXServer(again, env, display));
        EXPECT_TRUE(aurelin::testing::waitUntil([&] { return restacks.putBackAbove(*sheet, window); }))
            << "the sheet was not put back over the window brought forward";
        // The second start hands over to the running one and leaves.
        EXPECT_TRUE(aurelin::testing::waitUntil([&] { return again.state() == QProcess::NotRunning; }));
        EXPECT_TRUE(aurelin::testing::endedCleanly(again));
        QImage pixels;
        EXPECT_TRUE(aurelin::testing::waitUntil([&] {
            pixels = pixelsOnScreen(*sheet);
            return showsTheWelcomePage(pixels);
        }));
        if (!showsTheWelcomePage(pixels)) {
            QDir().mkpath(aurelin::testing::testArtefactsFolder());
            pixels.save(aurelin::testing::testArtefactsFolder() + QStringLiteral("/first-run-sheet-on-x-%1.png").arg(start));
        }

        app.terminate();
        ASSERT_TRUE(app.waitForFinished(30000));
        EXPECT_TRUE(aurelin::testing::endedCleanly(app));
    }
}

// A sheet opened by a click on the toolbar's gear, and the window after it has been resized: the
// X server shows what the widgets drew.
TEST(WindowSmokeTest, ASheetOpenedByAClickAndAResizedWindowPaintOnTheXServer)
{
    if (!onXServer()) {
        GTEST_SKIP() << "no test X server (AURELIN_TEST_DISPLAY is set by scripts/test)";
    }
    const aurelin::testing::ScopedEnvironment preview("VLM_PREVIEW_TRANSCRIPT", "1");
    aurelin::testing::ViewModelFixture fixture;
    FixedAppearance appearance;
    ContentView window(fixture.makeViewModel(), appearance);
    window.windowState().setShowOnboarding(false);
    window.show();
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));

    QAction* settings = window.toolbar().action(ToolbarItem::Id::settings);
    ASSERT_NE(settings, nullptr);
    qobject_cast<QToolButton*>(window.toolbar().widgetForAction(settings))->click();
    ASSERT_EQ(window.sheets().openSheet(), Sheet::settings);
    QDialog* sheet = window.sheets().dialog();
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return sheet->windowHandle() && sheet->windowHandle()->isExposed(); }));
    // Everything the sheet drew, its ground and its title among it, is what the server shows.
    QImage drawn;
    QImage shown;
    EXPECT_TRUE(aurelin::testing::waitUntil([&] {
        drawn = sheet->grab().toImage().convertToFormat(QImage::Format_RGB32);
        shown = pixelsOnScreen(sheet->winId());
        return shown.size() == drawn.size() && agreeingPixels(drawn, shown) >= drawn.width() * drawn.height() * 95 / 100;
    })) << agreeingPixels(drawn, shown) << " of " << drawn.width() * drawn.height() << " pixels agree";
    EXPECT_GE(inkPixels(shown, shown.rect()), 100) << "no text on the sheet";
    sheet->reject();
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return !window.sheets().openSheet().has_value(); }));

    // A larger window paints its new area too.
    const QSize before = window.size();
    window.resize(before + QSize(220, 140));
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return window.size() == before + QSize(220, 140); }));
    EXPECT_TRUE(aurelin::testing::waitUntil([&] { return groundOnScreen(window) == lightGround; }))
        << std::hex << groundOnScreen(window);
}

// A library that another machine of a shared home left locked: the real launch shows its
// question on the X server instead of the main window, and leaves the lock as it was while the
// user has not answered.
TEST(WindowSmokeTest, TheLockedLibraryQuestionPaintsOnTheXServer)
{
    if (!onXServer()) {
        GTEST_SKIP() << "no test X server (AURELIN_TEST_DISPLAY is set by scripts/test)";
    }
    const QString display = qEnvironmentVariable("AURELIN_TEST_DISPLAY");
    aurelin::testing::AppProcessFolders folders;
    ASSERT_TRUE(QDir().mkpath(folders.supportFolder()));
    const QByteArray foreignLock = "4242\naurelin\nstudio-mac.local\n";
    QFile lock(QDir(folders.supportFolder()).filePath(QStringLiteral("instance.lock")));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(foreignLock);
    lock.close();
    QProcess app;
    ASSERT_TRUE(aurelin::testing::startOnXServer(app, folders.environment(), display));

    // Other tests' windows share the server: only this launch's count.
    const auto windowsOfTheLaunch = [&] {
        std::vector<MappedWindow> own;
        for (const MappedWindow& window : mappedAurelinWindows(display)) {
            if (aurelin::testing::windowProcess(display, window.id) == app.processId()) {
                own.push_back(window);
            }
        }
        return own;
    };
    std::optional<MappedWindow> question;
    aurelin::testing::waitUntil(
        [&] {
            const auto windows = windowsOfTheLaunch();
            if (!windows.empty()) {
                question = windows.front();
            }
            return question.has_value() || app.state() != QProcess::Running;
        });
    ASSERT_TRUE(question.has_value()) << "no window within 20 s";
    EXPECT_EQ(windowsOfTheLaunch().size(), 1u) << "the question alone, no main window";
    EXPECT_LT(question->size.width(), 720);
    // Its text in dark ink on a light ground: what the X server shows, read back.
    QImage pixels;
    EXPECT_TRUE(aurelin::testing::waitUntil([&] {
        pixels = pixelsOnScreen(question->id);
        return !pixels.isNull() && qGray(pixels.pixel(4, pixels.height() - 4)) > 200
            && inkPixels(pixels, pixels.rect()) >= 200;
    }));
    if (pixels.isNull() || inkPixels(pixels, pixels.rect()) < 200) {
        QDir().mkpath(aurelin::testing::testArtefactsFolder());
        pixels.save(aurelin::testing::testArtefactsFolder() + QStringLiteral("/locked-library-question-on-x.png"));
    }
    ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
    EXPECT_EQ(lock.readAll(), foreignLock);

    // It asks before its window and its quit exist, holding nothing: the signal ends it outright.
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_TRUE(aurelin::testing::endedBySigterm(app));
}
