/*
 * Drives a real sidebar and its list model through the view model and the window state, then
 * checks the rows, section titles, search, empty states and row contents that come out.
 * Recordings, mode and search text go in through setters, which queue a rebuild of the list. A
 * test therefore calls settle() before it reads rows that depend on them, while durations and the
 * search field's own text are read back at once. The clock and the calendar are pinned, so titles
 * such as "今天" do not depend on the day the tests run.
 */
#include "app/sidebar/recordings_list_model.h"

#include "app/sidebar/recordings_sidebar.h"
#include "app/window_state.h"
#include "list_fixture.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "views/controls/recording_row_view.h"
#include "views/design/empty_state.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QListView>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace aurelin;
using Kind = RecordingsListModel::Kind;

namespace {

// Seconds in a day, since subtracting a number from a Date moves it by seconds.
constexpr double day = 24 * 3600;

// A view model at a pinned midday, its window state and the sidebar with its list.
struct ListModelListScene {
    ListModelListScene()
    {
        // Moves the fixture's clock by the gap between its own time and the pinned midday. This
        // comes before the view model and the sidebar are made, so both start at the pinned time.
        fixture.clock.advance(aurelin::testing::pinnedMidday().secondsSince(fixture.clock.now()));
        vm = fixture.makeViewModel();
        state = std::make_unique<WindowState>(*vm);
        sidebar = std::make_unique<RecordingsSidebar>(*vm, *state, aurelin::testing::pinnedCalendar());
        sidebar->resize(248, 600);
    }

    [[nodiscard]] RecordingsListModel& model() const { return sidebar->listModel(); }
    [[nodiscard]] Date now() const { return fixture.clock.now(); }

    // Lets the queued rebuild run.
    void settle() { QCoreApplication::processEvents(); }

    // The rows as "§title" for sections and the title for recordings.
    [[nodiscard]] QStringList rows() const
    {
        // Walks the model from top to bottom, so the result shows order and grouping together.
        // Only rows that are not sections are asked for a recording, because the pointer is
        // dereferenced.
        QStringList result;
        for (int row = 0; row < model().rowCount(); ++row) {
            if (model().kindAt(row) == Kind::section) {
                result << QStringLiteral("§") + model().sectionTitleAt(row);
            } else {
                result << model().recordingAt(row)->title;
            }
        }
        return result;
    }

    // The order of these members matters. They are destroyed in reverse, so the sidebar goes
    // before the window state and the view model it was built on, and the fixture goes last.
    aurelin::testing::ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    std::unique_ptr<WindowState> state;
    std::unique_ptr<RecordingsSidebar> sidebar;
};

} // namespace

// The model opens a section whenever the title changes from one recording to the next, and does
// not sort or merge. Here the middle recording is eight days old, 10 March, which falls in this
// month but not this week, so it splits today's two recordings into separate blocks.
TEST(RecordingsListModelTest, SectionsFollowRunsOfTheStoredOrder)
{
    ListModelListScene scene;
    const Date now = scene.now();
    scene.vm->setRecordings({aurelin::testing::recordingAt(QStringLiteral("a"), now - 600),
                             aurelin::testing::recordingAt(QStringLiteral("last week"), now - 8 * day),
                             aurelin::testing::recordingAt(QStringLiteral("b"), now - 3600)});
    scene.settle();
    EXPECT_EQ(scene.rows(), (QStringList{QStringLiteral("§今天"), QStringLiteral("a"), QStringLiteral("§本月"),
                                         QStringLiteral("last week"), QStringLiteral("§今天"), QStringLiteral("b")}));
    // Two sections of one title stay two blocks, told apart by position.
    EXPECT_TRUE(scene.model().data(scene.model().index(0), RecordingsListModel::FirstSectionRole).toBool());
    // Row 4 is the second "今天": rows 0 and 1 are the first block, rows 2 and 3 the "本月" block.
    EXPECT_FALSE(scene.model().data(scene.model().index(4), RecordingsListModel::FirstSectionRole).toBool());
}

TEST(RecordingsListModelTest, SectionTitlesByCalendarDay)
{
    const CalendarRules calendar = aurelin::testing::pinnedCalendar();
    const Date now = aurelin::testing::pinnedMidday(); // Wednesday 18 March 2026, 12:00 in Shanghai
    const QTimeZone zone = calendar.timeZone;
    // Builds a time on the full hour in the calendar's own zone, so the day boundaries do not
    // shift with the zone of the machine.
    const auto at = [&](int month, int dayOfMonth, int hour) {
        return Date::fromDateTime(QDateTime(QDate(2026, month, dayOfMonth), QTime(hour, 0), zone));
    };
    struct Case {
        Date created;
        const char* expected;
    };
    // The narrowest title wins. The 17th lies in this week but reads "昨天", while the 16th reads
    // "本周". The week runs from Monday the 16th to Sunday the 22nd, so the 15th falls back to "本月"
    // and the 22nd is "本周" although it is still to come. In the same way 23:00 on the 18th is
    // later than now and still today. 28 February is outside the month and reads "更早".
    const Case cases[] = {
        {at(3, 18, 0), "今天"},  {at(3, 18, 23), "今天"}, {at(3, 17, 23), "昨天"}, {at(3, 16, 8), "本周"},
        {at(3, 15, 22), "本月"}, {at(3, 1, 9), "本月"},   {at(2, 28, 9), "更早"},  {at(3, 22, 9), "本周"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dateSectionTitle(c.created, now, calendar), QString::fromUtf8(c.expected))
            << c.created.toDateTime().toTimeZone(zone).toString(Qt::ISODate).toStdString();
    }
    // A Sunday-first week puts Sunday the 15th into this week.
    EXPECT_EQ(dateSectionTitle(at(3, 15, 22), now, CalendarRules{zone, Qt::Sunday}), QStringLiteral("本周"));
}

TEST(RecordingsListModelTest, OnlyTheCurrentModesRecordingsInStoredOrder)
{
    ListModelListScene scene;
    const Date now = scene.now();
    scene.vm->setRecordings({aurelin::testing::recordingAt(QStringLiteral("i1"), now - 60),
                             aurelin::testing::recordingAt(QStringLiteral("r1"), now - 50, SessionLabel::record),
                             aurelin::testing::recordingAt(QStringLiteral("c1"), now - 40, SessionLabel::coach),
                             aurelin::testing::recordingAt(QStringLiteral("i2"), now - 30)});
    scene.settle();
    // i1 is older than i2 and still comes first, because the stored order is kept rather than
    // sorted by date.
    EXPECT_EQ(scene.rows(), (QStringList{QStringLiteral("§今天"), QStringLiteral("i1"), QStringLiteral("i2")}));
    scene.vm->setMode(AppMode::record);
    scene.settle();
    EXPECT_EQ(scene.rows(), (QStringList{QStringLiteral("§今天"), QStringLiteral("r1")}));
    // A coach recording is stored, but it does not count for the assist mode, so the list is empty
    // and the message names the mode.
    scene.vm->setMode(AppMode::assist);
    scene.settle();
    EXPECT_TRUE(scene.rows().isEmpty());
    EXPECT_TRUE(scene.sidebar->showsEmptyState());
    EXPECT_EQ(scene.sidebar->emptyState().content().title, QStringLiteral("还没有助答记录"));
}

TEST(RecordingsListModelTest, SearchMatchesTitleSourceAndTranslationIgnoringCaseAndNormalForm)
{
    ListModelListScene scene;
    const Date now = scene.now();
    // Each of the first three recordings can match by one text only: the title, the source or the
    // translation. The fourth matches none of the searches until its source text is edited below.
    auto byTitle = aurelin::testing::recordingAt(QStringLiteral("Quarterly Review"), now - 60);
    auto bySource = aurelin::testing::recordingAt(QStringLiteral("s"), now - 50);
    bySource.sourceText = QStringLiteral("会議はCaf\u00E9で");
    auto byTranslation = aurelin::testing::recordingAt(QStringLiteral("t"), now - 40);
    byTranslation.translatedText = QStringLiteral("我们在 REVIEW 之后见");
    auto other = aurelin::testing::recordingAt(QStringLiteral("o"), now - 30);
    other.sourceText = QStringLiteral("nothing here");
    scene.vm->setRecordings({byTitle, bySource, byTranslation, other});

    // Sets the search, lets the rebuild run and drops the section rows, leaving the titles of the
    // matches.
    const auto titlesFor = [&](const QString& search) {
        scene.state->setSearchText(search);
        scene.settle();
        QStringList titles = scene.rows();
        titles.removeIf([](const QString& row) { return row.startsWith(QStringLiteral("§")); });
        return titles;
    };
    EXPECT_EQ(titlesFor(QStringLiteral("review")), (QStringList{QStringLiteral("Quarterly Review"), QStringLiteral("t")}));
    // The stored text has é as one character, the search has E followed by a combining accent,
    // with blanks and a line break around it. It matches only if the search is trimmed and both
    // sides are folded to one case and one normal form.
    EXPECT_EQ(titlesFor(QStringLiteral("  CAFE\u0301\n")), QStringList{QStringLiteral("s")});
    EXPECT_EQ(titlesFor(QStringLiteral("   ")).size(), 4) << "a search of blanks does not filter";

    // The folded texts follow a change of the recording's texts.
    scene.vm->editRecordings([](std::vector<RecordingEntry>& all) { all[3].sourceText = QStringLiteral("Review later"); });
    // The edited fourth recording now joins the two that matched "review" before.
    EXPECT_EQ(titlesFor(QStringLiteral("REVIEW")).size(), 3);
}

// The field's threshold counts the recordings of all modes, not the rows in the list. One
// interpret and six record entries make 7 and keep it hidden; a coach entry makes 8 and shows it,
// though the list still has one recording.
TEST(RecordingsListModelTest, SearchFieldFromEightRecordingsOfAllModesAndItsClearButton)
{
    ListModelListScene scene;
    const Date now = scene.now();
    std::vector<RecordingEntry> recordings;
    recordings.push_back(aurelin::testing::recordingAt(QStringLiteral("i"), now - 10));
    for (int i = 0; i < 6; ++i) {
        recordings.push_back(aurelin::testing::recordingAt(QStringLiteral("r%1").arg(i), now - 20 - i, SessionLabel::record));
    }
    scene.vm->setRecordings(recordings);
    scene.settle();
    // isVisibleTo tells whether the row would show once the sidebar does, so the check works
    // without showing the sidebar on screen.
    EXPECT_FALSE(scene.sidebar->searchRow().isVisibleTo(scene.sidebar.get())) << "7 recordings";
    recordings.push_back(aurelin::testing::recordingAt(QStringLiteral("c"), now - 40, SessionLabel::coach));
    scene.vm->setRecordings(recordings);
    scene.settle();
    EXPECT_TRUE(scene.sidebar->searchRow().isVisibleTo(scene.sidebar.get())) << "8, one of them of this mode";
    EXPECT_EQ(scene.sidebar->searchField().placeholderText(), QStringLiteral("搜索标题或内容"));

    EXPECT_FALSE(scene.sidebar->clearButton().isVisibleTo(scene.sidebar.get()));
    // Typing reaches the window state without a settle(), and the clear button empties both the
    // field and the state just as directly.
    scene.sidebar->searchField().setText(QStringLiteral("zz"));
    EXPECT_EQ(scene.state->searchText(), QStringLiteral("zz"));
    EXPECT_TRUE(scene.sidebar->clearButton().isVisibleTo(scene.sidebar.get()));
    scene.sidebar->clearButton().click();
    EXPECT_TRUE(scene.state->searchText().isEmpty());
    EXPECT_TRUE(scene.sidebar->searchField().text().isEmpty());
}

TEST(RecordingsListModelTest, EmptyStatesNameTheCaseAndTheMode)
{
    ListModelListScene scene;
    // Nothing is stored yet, so the general text applies. Once a recording of another mode exists,
    // the text changes to the one for the current mode.
    EXPECT_TRUE(scene.sidebar->showsEmptyState());
    EXPECT_EQ(scene.sidebar->emptyState().content().title, QStringLiteral("还没有录音"));
    EXPECT_EQ(scene.sidebar->emptyState().content().message, QStringLiteral("同传、录音、助答，每开始一场，这里就多一条。"));
    EXPECT_EQ(scene.sidebar->emptyState().content().symbol, QStringLiteral("waveform"));

    scene.vm->setRecordings({aurelin::testing::recordingAt(QStringLiteral("r"), scene.now(), SessionLabel::record)});
    scene.settle();
    EXPECT_EQ(scene.sidebar->emptyState().content().title, QStringLiteral("还没有同传记录"));
    EXPECT_EQ(scene.sidebar->emptyState().content().message, QStringLiteral("这里只放同传的记录，开始一场就会出现。"));
    EXPECT_EQ(scene.sidebar->emptyState().content().symbol, QStringLiteral("magnifyingglass"));
    EXPECT_FALSE(scene.sidebar->emptyState().content().tint.has_value()) << "the accent";

    // The untrimmed search decides: blanks read as a search that found nothing.
    scene.state->setSearchText(QStringLiteral("  "));
    scene.settle();
    EXPECT_EQ(scene.sidebar->emptyState().content().title, QStringLiteral("没有匹配记录"));
    EXPECT_EQ(scene.sidebar->emptyState().content().message, QStringLiteral("换一个关键词试试。"));
}

TEST(RecordingsListModelTest, ABurstOfChangesCostsOneRebuild)
{
    ListModelListScene scene;
    // Runs whatever building the scene has queued, so that the count taken next starts from an
    // idle list.
    scene.settle();
    const int before = scene.model().rebuildCount();
    for (int i = 0; i < 5; ++i) {
        scene.vm->setRecordings({aurelin::testing::recordingAt(QStringLiteral("x%1").arg(i), scene.now())});
        scene.state->setSearchText(QStringLiteral("x%1").arg(i));
        scene.vm->setMode(i % 2 ? AppMode::record : AppMode::interpret);
    }
    scene.settle();
    EXPECT_EQ(scene.model().rebuildCount(), before + 1);
    // The single rebuild reads the state as the last pass left it: i is 4, so the title and the
    // search are both "x4" and the even number selects the interpret mode.
    EXPECT_EQ(scene.rows(), (QStringList{QStringLiteral("§今天"), QStringLiteral("x4")}));
}

TEST(RecordingsListModelTest, RowsShowStripesSelectionAndDurations)
{
    ListModelListScene scene;
    const Date now = scene.now();
    // 12 * 60 + 4 is 724 seconds, shown as 12:04. The 26.4 seconds of the next one show as 0:26,
    // without the fraction.
    auto ready = aurelin::testing::recordingAt(QStringLiteral("ready"), now - 60, SessionLabel::interpret, RecordingStatus::ready,
                                      12 * 60 + 4);
    auto complete = aurelin::testing::recordingAt(QStringLiteral("complete"), now - 50, SessionLabel::interpret,
                                         RecordingStatus::complete, 26.4);
    auto running = aurelin::testing::recordingAt(QStringLiteral("running"), now - 40, SessionLabel::interpret,
                                        RecordingStatus::recording, 5);
    scene.vm->setRecordings({ready, complete, running});
    scene.vm->setSelectedRecordingID(complete.id);
    scene.settle();

    // Asks the model again on each call and returns a copy, so the checks below see the values
    // after the latest setter. Row 0 is the section title, so the recordings sit at 1 to 3.
    const auto row = [&](int index) { return *scene.model().rowViewAt(index); };
    EXPECT_EQ(row(1).metaText(), QStringLiteral("12:04  待转写"));
    EXPECT_TRUE(row(1).striped);
    EXPECT_FALSE(row(1).isSelected);
    EXPECT_EQ(row(2).metaText(), QStringLiteral("0:26"));
    EXPECT_FALSE(row(2).striped);
    EXPECT_TRUE(row(2).isSelected);
    // Stripes mark both the ready and the running recording; the complete one has none.
    EXPECT_TRUE(row(3).striped);
    EXPECT_FALSE(row(3).datePrefix.has_value());
    EXPECT_FALSE(row(3).isChecked.has_value());

    // The running session's recording shows the running duration, its stored one while paused.
    scene.vm->setActiveRecordingID(running.id);
    scene.vm->setIsLiveInterpreting(true);
    scene.vm->setActiveSessionDuration(83);
    EXPECT_EQ(row(3).durationText, QStringLiteral("1:23"));
    // Index 2 in the stored recordings is row 3 of the model, as the section title takes row 0.
    EXPECT_EQ(scene.vm->displayDuration(scene.vm->recordings()[2]), 83);
    scene.vm->setIsLivePaused(true);
    EXPECT_EQ(row(3).durationText, QStringLiteral("0:05"));
    scene.vm->setIsLivePaused(false);
    scene.vm->setIsLiveInterpreting(false);
    EXPECT_EQ(row(3).durationText, QStringLiteral("0:05")) << "no session runs";
}

// Compares two heights from the same delegate, so what both titles share cancels out and the
// difference of the margins remains: 14 - 4 = 10.
TEST(RecordingsListModelTest, SectionTitlesHaveFourPixelsAboveTheFirstAndFourteenAboveTheOthers)
{
    ListModelListScene scene;
    const Date now = scene.now();
    // Forty days before 18 March is 6 February, so the second recording opens a section of its own
    // at row 2.
    scene.vm->setRecordings({aurelin::testing::recordingAt(QStringLiteral("a"), now - 60),
                             aurelin::testing::recordingAt(QStringLiteral("b"), now - 40 * day)});
    scene.settle();
    QListView& list = scene.sidebar->listView();
    QAbstractItemDelegate* delegate = list.itemDelegate();
    const QStyleOptionViewItem option;
    const int first = delegate->sizeHint(option, scene.model().index(0)).height();
    const int later = delegate->sizeHint(option, scene.model().index(2)).height();
    EXPECT_EQ(later - first, 10);
    EXPECT_EQ(scene.model().sectionTitleAt(2), QStringLiteral("更早"));
}
