/*
 * Checks the badge that shows an input diagnostics report as a symbol and a title, both in the
 * colour of the report's status. The expected colour is compared with the static rule first and
 * then with a real widget in a painted window, through the title's palette and the pixels of the
 * symbol's pixmap. The window fixture applies the skin, inserts the badge, shows the window and
 * runs pending events, so tests read a settled widget. The later tests repaint the window or set
 * another report and expect the same badge to follow.
 */
#include "views/settings/input_diagnostics_badge.h"

#include "views/design/symbols.h"
#include "views/design/window_painter.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;
using Status = InputDiagnosticsReport::Status;

namespace {

// The colour of the most opaque pixel: the tint of a symbol drawn on transparency.
QColor symbolInk(const QPixmap& pixmap)
{
    // This format doesn't premultiply colours by alpha, so a half transparent pixel still reports
    // its full tint.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = QColor::fromRgba(image.pixel(x, y));
            // The first pixel is taken whatever its alpha, and later ones must be more opaque to
            // replace it, so faint edge pixels lose to the solid inside. An empty image leaves the
            // result invalid.
            if (!best.isValid() || colour.alpha() > best.alpha()) {
                best = colour;
            }
        }
    }
    return best;
}

// Same colour within rounding (a translucent tint loses a little precision in the pixmap).
bool sameInk(const QColor& a, const QColor& b)
{
    // Alpha is left out, since only the tint matters. A channel expected at 100 passes from 97 to
    // 103.
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3
        && std::abs(a.blue() - b.blue()) <= 3;
}

// Shows one badge in a window of its own. The window is a plain member and owns the badge through
// Qt's parent relation, so both go away with the fixture.
struct BadgeWindow {
    explicit BadgeWindow(Skin skin, Appearance appearance, InputDiagnosticsReport report)
    {
        WindowPainter::apply(&window, skin, appearance);
        auto* layout = new QVBoxLayout(&window);
        // Created without a parent; adding it to the window's layout makes the window its parent.
        badge = new InputDiagnosticsBadge(std::move(report));
        layout->addWidget(badge);
        window.show();
        // Lets pending show, layout and paint events run before a test reads colours or
        // visibility.
        QCoreApplication::processEvents();
    }

    QWidget window;
    InputDiagnosticsBadge* badge = nullptr;
};

} // namespace

TEST(InputDiagnosticsBadgeTest, EachStatusHasItsSymbolAndColourUnderEverySkin)
{
    // The colour is a function and not a value because it depends on the skin and appearance of
    // each pass. Unchecked takes it from the labels, the other three from the palette.
    const struct {
        Status status;
        const char* symbol;
        QColor (*colour)(const Palette&, const LabelColors&);
    } cases[] = {
        {Status::unchecked, "questionmark.circle", [](const Palette&, const LabelColors& l) { return l.secondary; }},
        {Status::checking, "clock", [](const Palette& p, const LabelColors&) { return p.accent; }},
        {Status::available, "checkmark.circle.fill", [](const Palette& p, const LabelColors&) { return p.positive; }},
        {Status::unavailable, "exclamationmark.triangle.fill",
         [](const Palette& p, const LabelColors&) { return p.negative; }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InputDiagnosticsBadge::symbol(c.status), QString::fromLatin1(c.symbol));
        // Guards against a symbol name for which no file is found.
        EXPECT_FALSE(Symbols::sourceFile(QString::fromLatin1(c.symbol)).isEmpty()) << c.symbol;
        for (const Skin skin : allCases<Skin>()) {
            for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
                // The window gets the requested appearance, but the expectation uses the effective
                // one for this skin. The badge has to arrive at the same result from its window.
                const Appearance drawn = effectiveAppearance(skin, appearance);
                const QColor expected = c.colour(Palette::of(skin, drawn), LabelColors::of(drawn));
                EXPECT_EQ(InputDiagnosticsBadge::colour(c.status, Palette::of(skin, drawn), LabelColors::of(drawn)),
                          expected);
                BadgeWindow scene(skin, appearance, {c.status, QStringLiteral("麦克风可用"), {}, {}});
                EXPECT_EQ(scene.badge->currentColour(), expected) << c.symbol << " " << toRaw(skin).toStdString();
                EXPECT_EQ(scene.badge->titleLabel().palette().color(QPalette::WindowText), expected) << c.symbol;
                // Only the drawn symbol is compared with a tolerance; the rule, the badge's colour
                // and the title's palette must match exactly.
                EXPECT_TRUE(sameInk(symbolInk(scene.badge->symbolLabel().pixmap()), expected)) << c.symbol;
            }
        }
    }
    // The unchecked colour is the appearance's label level, the others the skin's own.
    EXPECT_EQ(InputDiagnosticsBadge::colour(Status::unchecked, Palette::of(Skin::pine, Appearance::light),
                                            LabelColors::of(Appearance::light)),
              InputDiagnosticsBadge::colour(Status::unchecked, Palette::of(Skin::vermilion, Appearance::light),
                                            LabelColors::of(Appearance::light)));
    // Accents differ between these two skins, so a badge that ignored the skin would be noticed.
    EXPECT_NE(InputDiagnosticsBadge::colour(Status::checking, Palette::of(Skin::pine, Appearance::light),
                                            LabelColors::of(Appearance::light)),
              InputDiagnosticsBadge::colour(Status::checking, Palette::of(Skin::vermilion, Appearance::light),
                                            LabelColors::of(Appearance::light)));
}

TEST(InputDiagnosticsBadgeTest, ARepaintedSkinAndANewReportRecolourTheShownBadge)
{
    BadgeWindow scene(Skin::indigo, Appearance::light, {Status::checking, QStringLiteral("正在检查混合输入"), {}, {}});
    // Only the window is repainted and nothing is called on the badge, so it has to pick up the
    // new skin by itself.
    WindowPainter::apply(&scene.window, Skin::pine, Appearance::light);
    QCoreApplication::processEvents();
    const QColor pineAccent = Palette::of(Skin::pine, Appearance::light).accent;
    EXPECT_EQ(scene.badge->titleLabel().palette().color(QPalette::WindowText), pineAccent);
    EXPECT_TRUE(sameInk(symbolInk(scene.badge->symbolLabel().pixmap()), pineAccent));

    // The second report arrives after the repaint, so its colour must come from pine and not from
    // the indigo the badge was built under.
    scene.badge->setReport({Status::unavailable, QStringLiteral("混合输入不可用"), QStringLiteral("连不上声音服务器"), {}});
    const QColor pineNegative = Palette::of(Skin::pine, Appearance::light).negative;
    EXPECT_EQ(scene.badge->titleLabel().text(), QStringLiteral("混合输入不可用"));
    EXPECT_EQ(scene.badge->titleLabel().palette().color(QPalette::WindowText), pineNegative);
    EXPECT_TRUE(sameInk(symbolInk(scene.badge->symbolLabel().pixmap()), pineNegative));
}

TEST(InputDiagnosticsBadgeTest, AnEmptyTitleShowsTheSymbolAlone)
{
    BadgeWindow scene(Skin::indigo, Appearance::light, {Status::available, QString(), {}, {}});
    EXPECT_TRUE(scene.badge->symbolLabel().isVisible());
    EXPECT_FALSE(scene.badge->symbolLabel().pixmap().isNull());
    // With an empty title the label itself is hidden, not just left blank.
    EXPECT_FALSE(scene.badge->titleLabel().isVisible());
    // The status stays the same and only the title changes, which must be enough to bring the
    // hidden label back.
    scene.badge->setReport({Status::available, QStringLiteral("麦克风可用"), {}, {}});
    EXPECT_TRUE(scene.badge->titleLabel().isVisible());
}
