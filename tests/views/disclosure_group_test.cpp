/*
 * Checks how a disclosure group folds and unfolds, first with its own state and then bound to a
 * flag outside it. The scene places a label directly under the group, and the label's top edge
 * measures the room the group takes, so folding is tested through the layout as well as through
 * visibility. Layout changes are handled by posted events, which is why positions are read through
 * belowTop(), which settles the window first.
 */
#include "views/design/disclosure_group.h"

#include "support/qstring_printer.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

// A group with a tall content under a line, in a shown window.
struct DisclosureGroupScene {
    DisclosureGroupScene()
    {
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* body = new QLabel(u"内容"_s);
        // The fixed height gives the tests a known amount, 120, by which unfolding must at least
        // push the next line down.
        body->setFixedHeight(120);
        group = new DisclosureGroup(u"看价格表"_s, body);
        column->addWidget(group);
        below = new QLabel(u"下一行"_s);
        column->addWidget(below);
        // Takes the spare height of the window; otherwise the group or the label could be
        // stretched and belowTop() would no longer reflect the group's own height.
        column->addStretch(1);
        window.resize(300, 400);
        window.show();
        settle();
    }

    void settle() const
    {
        // Pending layout requests go first, for all receivers. The resizes they cause can queue
        // further events, which the next call handles.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }

    // Where the line under the group starts.
    [[nodiscard]] int belowTop() const
    {
        settle();
        return below->geometry().top();
    }

    QWidget window;
    DisclosureGroup* group = nullptr;
    QLabel* below = nullptr;
};

TEST(DisclosureGroupTest, StartsFoldedWithItsContentHiddenAndTakingNoRoom)
{
    DisclosureGroupScene scene;
    DisclosureGroup& group = *scene.group;
    EXPECT_FALSE(group.isExpanded());
    EXPECT_FALSE(group.content().isVisible());
    // The column has no margins or spacing, so a folded group must be exactly as tall as its title
    // row; any leftover gap would show here.
    EXPECT_EQ(scene.belowTop(), group.titleRow().height());
    EXPECT_EQ(group.titleRow().accessibleName(), u"看价格表"_s);
    EXPECT_EQ(DisclosureGroup::chevronSymbol(false), u"chevron.down"_s);
    EXPECT_EQ(DisclosureGroup::chevronSymbol(true), u"chevron.up"_s);
}

TEST(DisclosureGroupTest, ClicksAnywhereOnTheTitleRowAndSpaceOrReturnToggleIt)
{
    DisclosureGroupScene scene;
    DisclosureGroup& group = *scene.group;
    DisclosureGroup::TitleRow& row = group.titleRow();
    const int folded = scene.belowTop();
    std::vector<bool> announced;
    QObject::connect(&group, &DisclosureGroup::expandedChanged, [&](bool expanded) { announced.push_back(expanded); });

    // The empty stretch between the title and the chevron, then the chevron's corner.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.width() - 40, row.height() / 2));
    EXPECT_TRUE(group.isExpanded());
    EXPECT_TRUE(group.content().isVisible());
    EXPECT_GE(scene.belowTop(), folded + 120);
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.width() - 2, 1));
    EXPECT_FALSE(group.isExpanded());
    EXPECT_EQ(scene.belowTop(), folded);

    row.setFocus();
    // Each entry pairs a key with the state expected after it, starting from folded. Key_A must
    // change nothing, so it keeps the true left by Enter.
    const std::pair<Qt::Key, bool> keys[] = {
        {Qt::Key_Space, true}, {Qt::Key_Return, false}, {Qt::Key_Enter, true}, {Qt::Key_A, true}};
    for (const auto& [key, expanded] : keys) {
        QTest::keyClick(&row, key);
        EXPECT_EQ(group.isExpanded(), expanded) << key;
        EXPECT_EQ(group.content().isVisibleTo(&group), expanded) << key;
    }
    // Two clicks give true and false, the three toggling keys give true, false and true, and Key_A
    // adds no entry. A doubled or missing signal would fail here even if the final state were
    // right.
    EXPECT_EQ(announced, (std::vector<bool>{true, false, true, false, true}));
}

TEST(DisclosureGroupTest, ABoundGroupFollowsItsFlagAndWritesIt)
{
    DisclosureGroupScene scene;
    DisclosureGroup& group = *scene.group;
    bool flag = true;
    std::vector<bool> written;
    group.bind([&] { return flag; }, [&](bool value) {
        written.push_back(value);
        flag = value;
    });
    // Binding shows the flag as it is.
    EXPECT_TRUE(group.isExpanded());
    EXPECT_TRUE(group.content().isVisible());

    group.titleRow().click();
    EXPECT_EQ(written, std::vector<bool>{false});
    EXPECT_FALSE(flag);
    EXPECT_FALSE(group.content().isVisible());

    // The flag moved elsewhere: the group follows once told.
    flag = true;
    // A plain bool cannot announce a change, so the group has to be told to read it again.
    group.follow();
    EXPECT_TRUE(group.content().isVisible());
    // Still the single entry from the click: following reads the flag and must not write it back.
    EXPECT_EQ(written, std::vector<bool>{false});
}

} // namespace
