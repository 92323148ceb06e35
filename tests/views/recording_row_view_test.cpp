/*
 * Checks a recording row as a plain value, without a widget: its meta text, its colours and fonts,
 * how a long title is shortened and how the check circle is measured and painted. Each row is
 * built from a RecordingEntry and a few display settings, and its methods are given the palette,
 * the label colours or the width they need. Only the last test draws, into an image whose pixels
 * are then counted.
 */
#include "views/controls/recording_row_view.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// Fills in just the title and the status. The duration is handed to the row as ready-made text, so
// the entry needs none.
RecordingEntry entry(const QString& title, RecordingStatus status)
{
    RecordingEntry recording;
    recording.title = title;
    recording.status = status;
    return recording;
}

} // namespace

TEST(RecordingRowViewTest, MetaLineJoinsDateDurationAndStateWithTwoBlanks)
{
    struct Case {
        // Without a date the line starts at the duration, with no blanks left in front.
        std::optional<QString> datePrefix;
        RecordingStatus status;
        QString expected;
    };
    // Only ready and failed add a word for their state; complete, transcribing and recording end
    // after the duration.
    const Case cases[] = {
        {QStringLiteral("2026年3月2日"), RecordingStatus::ready, QStringLiteral("2026年3月2日  12:04  待转写")},
        {std::nullopt, RecordingStatus::ready, QStringLiteral("12:04  待转写")},
        {std::nullopt, RecordingStatus::complete, QStringLiteral("12:04")},
        {std::nullopt, RecordingStatus::failed, QStringLiteral("12:04  失败")},
        {std::nullopt, RecordingStatus::transcribing, QStringLiteral("12:04")},
        {std::nullopt, RecordingStatus::recording, QStringLiteral("12:04")},
    };
    for (const Case& c : cases) {
        const RecordingEntry recording = entry(QStringLiteral("标题"), c.status);
        // The initialiser goes by position: date prefix, stripe, recording, selection, duration
        // text, tick. The two bools are easy to swap, since the compiler accepts either order.
        const RecordingRowView row{c.datePrefix, false, recording, false, QStringLiteral("12:04"), std::nullopt};
        EXPECT_EQ(row.metaText(), c.expected);
    }
}

TEST(RecordingRowViewTest, ColoursFollowSelectionStatusAndStripe)
{
    const Palette palette = Palette::of(Skin::indigo, Appearance::light);
    const LabelColors labels = LabelColors::of(Appearance::light);
    const RecordingEntry ready = entry(QStringLiteral("a"), RecordingStatus::ready);
    const RecordingEntry complete = entry(QStringLiteral("a"), RecordingStatus::complete);

    // Striped, ready and selected at once, to show that selection decides the title, meta and
    // background colours over the other two.
    const RecordingRowView selectedStriped{std::nullopt, true, ready, true, QStringLiteral("1:00"), std::nullopt};
    EXPECT_EQ(selectedStriped.titleColor(palette, labels), palette.accent);
    EXPECT_EQ(selectedStriped.metaColor(palette, labels), withOpacity(palette.accent, 0.7));
    EXPECT_EQ(selectedStriped.backgroundColor(palette), palette.accentSoft) << "selection wins over the stripe";
    EXPECT_EQ(selectedStriped.titleFont().weight(), QFont::DemiBold);

    // The same row without the selection: the ready status now mutes the title to the secondary
    // colour, and the stripe shows as the fill at 45 percent.
    const RecordingRowView readyStriped{std::nullopt, true, ready, false, QStringLiteral("1:00"), std::nullopt};
    EXPECT_EQ(readyStriped.titleColor(palette, labels), labels.secondary);
    EXPECT_EQ(readyStriped.metaColor(palette, labels), labels.secondary);
    EXPECT_EQ(readyStriped.backgroundColor(palette), withOpacity(palette.fill, 0.45));
    EXPECT_EQ(readyStriped.titleFont().weight(), QFont::Normal);

    // Neither striped nor selected, so the background is fully transparent and whatever lies
    // beneath shows through.
    const RecordingRowView plain{std::nullopt, false, complete, false, QStringLiteral("1:00"), std::nullopt};
    EXPECT_EQ(plain.titleColor(palette, labels), labels.primary);
    EXPECT_EQ(plain.backgroundColor(palette).alpha(), 0);
}

TEST(RecordingRowViewTest, ALongTitleIsCutBeforeTheMetaLineShrinks)
{
    const RecordingEntry recording =
        entry(QStringLiteral("一个非常非常长的标题，长到一行放不下，必须在末尾用省略号截断才行"), RecordingStatus::ready);
    const RecordingRowView row{std::nullopt, false, recording, false, QStringLiteral("12:04"), std::nullopt};
    // Too narrow for the whole title beside the meta line, yet wide enough to leave some of it
    // before the ellipsis.
    const double width = 220;
    const QString shown = row.visibleTitle(width);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LT(shown.size(), recording.title.size());
    // Title, gap and the full meta line fit in the row.
    const double used = 2 * RecordingRowView::horizontalPadding + QFontMetricsF(row.titleFont()).horizontalAdvance(shown)
                        + RecordingRowView::minimumGap
                        + QFontMetricsF(RecordingRowView::metaFont()).horizontalAdvance(row.metaText());
    // Text advances are fractional, so half a pixel of rounding is allowed.
    EXPECT_LE(used, width + 0.5);

    const RecordingEntry shortTitle = entry(QStringLiteral("短"), RecordingStatus::ready);
    const RecordingRowView roomy{std::nullopt, false, shortTitle, false, QStringLiteral("12:04"), std::nullopt};
    // A title that fits comes back unchanged, without an ellipsis.
    EXPECT_EQ(roomy.visibleTitle(width), QStringLiteral("短"));
}

TEST(RecordingRowViewTest, CheckCircleTakesRoomOnlyWhenGiven)
{
    const RecordingEntry recording = entry(QStringLiteral("标题"), RecordingStatus::complete);
    const RecordingRowView without{std::nullopt, false, recording, false, QStringLiteral("1:00"), std::nullopt};
    // The last value has three states: nullopt draws no circle and takes no room, false is an
    // unticked circle and true a ticked one.
    const RecordingRowView unticked{std::nullopt, false, recording, false, QStringLiteral("1:00"), false};
    // The circle costs its own width plus one spacing, whether or not it is ticked.
    EXPECT_DOUBLE_EQ(unticked.sizeHint().width() - without.sizeHint().width(),
                     RecordingRowView::checkBoxWidth + RecordingRowView::spacing);

    // Ticked: the filled circle in the accent; unticked: the ring in the secondary colour.
    const Palette palette = Palette::of(Skin::indigo, Appearance::light);
    const LabelColors labels = LabelColors::of(Appearance::light);
    // Paints the row on white and returns the strip from x 7 to 22, which holds the circle but not
    // the title, so accent-coloured text cannot add to the count.
    const auto render = [&](const RecordingRowView& row) {
        QImage image(240, 30, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        row.paint(painter, QRectF(0, 0, 240, 30), palette, labels, 1.0);
        // Painting must be finished before the image is copied.
        painter.end();
        return image.copy(QRect(7, 0, 16, 30));
    };
    const RecordingRowView ticked{std::nullopt, false, recording, false, QStringLiteral("1:00"), true};
    const QImage tickedBox = render(ticked);
    int accentPixels = 0;
    for (int y = 0; y < tickedBox.height(); ++y) {
        for (int x = 0; x < tickedBox.width(); ++x) {
            // Only exact matches count. Edge pixels blended with the white ground differ from the
            // accent and are left out.
            accentPixels += (tickedBox.pixel(x, y) & 0xFFFFFF) == (palette.accent.rgb() & 0xFFFFFF) ? 1 : 0;
        }
    }
    // More than a handful of pure accent pixels shows that the circle is really filled.
    EXPECT_GT(accentPixels, 10);
}
