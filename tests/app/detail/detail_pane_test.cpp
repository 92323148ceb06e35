/*
 * Exercises the detail pane with a real view model and window state, but with plain named widgets
 * in place of the views other parts supply. Tests change the model or the state and read the pane
 * back: its layout, panel width, title, deck rows and the inputs fed to the card stream. Widths
 * and band heights are eased, so target values are checked at once and drawn ones after settled().
 * Widgets that may be rebuilt are fetched from the pane again after a change.
 */
#include "app/detail/control_deck.h"
#include "app/detail/detail_pane.h"
#include "app/detail/recording_menu.h"
#include "app/detail/side_panel.h"
#include "app/window_state.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/view_model_fixture.h"
#include "views/controls/filled_action_button.h"
#include "views/controls/input_level_meter.h"
#include "views/controls/status_line.h"
#include "views/onboarding/onboarding_pages.h"
#include "views/scripted_file_picker.h"

#include "support/wait.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QLayout>
#include <QTest>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// A stand-in for a view another part of the window provides.
class TestView : public QWidget {
public:
    // The object name is all that tells one of these views from another.
    TestView(QString name, QWidget* parent) : QWidget(parent) { setObjectName(name); }
};

class DetailPaneTest : public ::testing::Test {
protected:
    DetailPaneTest() : vm(fixture.makeViewModel()), state(*vm)
    {
        EmptyDetailPane::Actions actions;
        actions.startSession = [this] { ++starts; };
        // The pane is given the view model and the window state by reference, and the picker
        // through a function that returns the fixture's own, so all of them must live as long as
        // the pane.
        pane = std::make_unique<DetailPane>(*vm, state, actions, [this]() -> FilePicker& { return picker; });
        pane->resize(1000, 700);
        pane->show();
    }

    void withFactories()
    {
        DetailPane::Factories factories;
        factories.prompterPanel = [](QWidget* parent, double) { return new TestView(u"prompter"_s, parent); };
        factories.answerBand = [](QWidget* parent, double) {
            // A fixed height gives the band the same size in each layout, so tests using it see no
            // easing caused by its content.
            auto* band = new TestView(u"band"_s, parent);
            band->setFixedHeight(80);
            return band;
        };
        factories.transcriptArea = [](QWidget* parent, const RecordingEntry&) {
            return new TestView(u"transcript"_s, parent);
        };
        factories.coachCards = [this](QWidget* parent) {
            ++coachCardsBuilt;
            return new TestView(u"cards"_s, parent);
        };
        factories.setCoachCardsInputs = [this](QWidget* cards, const CoachCardsInputs& inputs) {
            // Confirms that the inputs go to the widget built by the coachCards factory and not to
            // one of the others.
            EXPECT_EQ(cards->objectName(), u"cards"_s);
            // Each feed replaces the stored inputs, so a test always reads the newest and must not
            // keep callbacks from an older one.
            cardInputs = inputs;
            ++cardFeeds;
        };
        factories.coachPanel = [](QWidget* parent) { return new TestView(u"coach"_s, parent); };
        pane->setFactories(factories);
    }

    // Adds a finished recording at the end of the list and selects it. The entry returned is a
    // copy: its id stays useful, but later edits to the list do not reach it.
    RecordingEntry select(const QString& title, SessionLabel mode = SessionLabel::interpret)
    {
        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = title;
        entry.mode = mode;
        entry.createdAt = vm->clock().now();
        entry.status = RecordingStatus::complete;
        vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
        vm->recordingsLibrary().selectRecording(entry);
        return entry;
    }

    // The panel's shown width, or nothing when no side panel shows.
    [[nodiscard]] std::optional<int> shownPanel() const
    {
        SidePanelCard* panel = pane->sidePanel();
        // The panel may be missing or merely hidden, and both count as not shown. Visibility is
        // taken relative to the pane, so the state of the window itself plays no part.
        if (!panel || !panel->isVisibleTo(pane.get())) {
            return std::nullopt;
        }
        return panel->width();
    }

    // Waits until the panel's width and the band's height have eased to where they go.
    [[nodiscard]] bool settled() const
    {
        return waitUntil([this] { return !pane->isAnimating(); });
    }

    // Members are built in this order and destroyed in reverse. The state needs the view model and
    // the pane needs both, so the pane must stay below them; moving it up would leave it with
    // references to destroyed objects.
    ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    WindowState state;
    ScriptedFilePicker picker;
    std::unique_ptr<DetailPane> pane;
    int starts = 0;
    int coachCardsBuilt = 0;
    std::optional<CoachCardsInputs> cardInputs; // what the card stream was fed last
    // Counts feeds, so a test can tell that a change caused none, which equal inputs alone would
    // not show.
    int cardFeeds = 0;
};

TEST_F(DetailPaneTest, PanelWidthFollowsThePaneOnRealResizes)
{
    withFactories();
    state.setShowAssistant(true);
    // The expected widths fit one rule: the room is the pane less 432, and the panel stays between
    // 260 and 520. A pane of 692 leaves exactly 260, and 691 is too narrow for any panel. At 800
    // the room of 368 cuts the wanted 400, while at 1000 the room is 568 and the upper limit of
    // 520 holds.
    const struct {
        int pane;
        double wanted;
        std::optional<int> shown;
    } cases[] = {
        {691, 320, std::nullopt}, {692, 400, 260}, {692, 100, 260}, {1000, 320, 320},
        {1000, 600, 520},         {1000, 100, 260}, {800, 400, 368},
    };
    for (const auto& item : cases) {
        state.setPanelWidth(item.wanted);
        pane->resize(item.pane, 700);
        // The target follows the resize at once, so it is read before the wait; the drawn width is
        // only compared after it.
        EXPECT_EQ(pane->targetPanelWidth(), item.shown ? std::optional<double>(*item.shown) : std::nullopt);
        ASSERT_TRUE(settled());
        EXPECT_EQ(shownPanel(), item.shown) << item.pane << " / " << item.wanted;
        EXPECT_EQ(state.panelFitsPane(), item.pane >= 692) << item.pane;
        if (item.shown) {
            // Margins of 12 above, below and on the trailing side.
            EXPECT_EQ(pane->sidePanel()->geometry(), QRect(item.pane - 12 - *item.shown, 12, *item.shown, 700 - 24));
        }
    }
    // The coach layout has the same rule, without a handle.
    select(u"陪练记录"_s, SessionLabel::coach);
    ASSERT_EQ(pane->layout(), DetailPane::Layout::coach);
    for (const int width : {691, 692}) {
        pane->resize(width, 700);
        ASSERT_TRUE(settled());
        EXPECT_EQ(shownPanel().has_value(), width == 692) << width;
        EXPECT_EQ(state.panelFitsPane(), width == 692);
    }
    // The last width tried was 692, where the panel does show, so the missing handle is not due to
    // a missing panel.
    EXPECT_EQ(pane->dragHandle(), nullptr);
}

TEST_F(DetailPaneTest, DraggingTheHandleWritesEveryStep)
{
    withFactories();
    state.setShowAssistant(true);
    state.setPanelWidth(320);
    pane->resize(1000, 700);
    ASSERT_TRUE(settled());
    ASSERT_EQ(shownPanel(), 320);
    // The panel sits on the right, so moving left widens it: 320 + 50 = 370. Moving right by 100
    // would give 220, which is raised to the least width of 260.
    const struct {
        int pane;
        double wanted;
        int move; // right is positive
        double stored;
    } drags[] = {
        {1000, 320, -50, 370},
        {1000, 320, 100, 260}, // would be 220
        {800, 400, -80, 368},  // shown at 368, the room; further left keeps it there
    };
    for (const auto& drag : drags) {
        // Set again for each case, because the drag before it has stored a width of its own.
        state.setPanelWidth(drag.wanted);
        pane->resize(drag.pane, 700);
        ASSERT_TRUE(settled());
        PanelDragHandle* handle = pane->dragHandle();
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle->cursor().shape(), Qt::SizeHorCursor);
        // Screen positions fixed by the test: the strip itself moves as the panel widens.
        const QPointF start(1000, 200);
        const auto send = [handle](QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
            // The position within the handle stays at (5, 200) while the screen position changes,
            // so the result can only come from the latter.
            QMouseEvent event(type, QPointF(5, 200), global, Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(handle, &event);
        };
        // The drag starts from the width that shows and not from the one wanted: in the third case
        // that is 368, although 400 is stored. Adding 80 gives 448, which the room limits to 368
        // again.
        const int shownAtStart = *shownPanel();
        send(QEvent::MouseButtonPress, start, Qt::LeftButton);
        const int sign = drag.move < 0 ? -1 : 1;
        send(QEvent::MouseMove, start + QPointF(sign, 0), Qt::LeftButton); // the first step sets the base
        EXPECT_EQ(state.panelDragBase(), double(shownAtStart));
        // The whole distance from the press counts, not the sum of the steps: after a step of 1
        // and one to 50 the first case ends at 370, not 371.
        send(QEvent::MouseMove, start + QPointF(drag.move, 0), Qt::LeftButton);
        EXPECT_EQ(state.panelDragBase(), double(shownAtStart));
        EXPECT_EQ(state.panelWidth(), drag.stored) << drag.move;
        EXPECT_EQ(pane->targetPanelWidth(), drag.stored) << drag.move;
        ASSERT_TRUE(settled());
        EXPECT_EQ(shownPanel(), int(drag.stored)) << drag.move;
        // Qt reports the buttons still held after the event, hence none on release. Ending the
        // drag must clear the base, or the next drag would start from an old width.
        send(QEvent::MouseButtonRelease, start + QPointF(drag.move, 0), Qt::NoButton);
        EXPECT_FALSE(state.panelDragBase());
    }
}

TEST_F(DetailPaneTest, WidthAndBandChangesEaseWhileTheStateChangesAtOnce)
{
    withFactories();
    state.setShowAssistant(true);
    state.setPanelWidth(320);
    // The first easing has to be over, or the change below would start from some width in between.
    ASSERT_TRUE(settled());
    ASSERT_EQ(shownPanel(), 320);

    // The new width is stored and wanted at once; the drawn width gets there over 0.18 s.
    state.setPanelWidth(480);
    EXPECT_EQ(pane->targetPanelWidth(), 480);
    EXPECT_TRUE(pane->isAnimating());
    // No events have been handled since the change, so the panel still has the width it started
    // from.
    EXPECT_EQ(shownPanel(), 320);
    ASSERT_TRUE(settled());
    EXPECT_EQ(shownPanel(), 480);
    // The trailing margin of 12 holds at the new width: the panel's left edge is at 508.
    EXPECT_EQ(pane->sidePanel()->x() + 480 + 12, 1000);

    // Hiding the panel is not eased.
    state.setShowAssistant(false);
    EXPECT_FALSE(shownPanel());
    EXPECT_FALSE(pane->isAnimating());

    // A new answer: the band eases from its height to the one it asks for, then keeps its own limits.
    DetailPane::Factories factories;
    // A label stands in here, because its height follows its text; the band of withFactories() is
    // fixed at 80 and would have nothing to ease.
    factories.answerBand = [](QWidget* parent, double) {
        auto* band = new QLabel(u"答"_s, parent);
        band->setObjectName(u"band"_s);
        return band;
    };
    factories.transcriptArea = [](QWidget* parent, const RecordingEntry&) { return new TestView(u"t"_s, parent); };
    pane->setFactories(factories);
    select(u"周会"_s);
    // Lets the layout give the band its real height, which is the starting point compared below.
    QApplication::processEvents();
    auto* band = qobject_cast<QLabel*>(pane->answerBand());
    ASSERT_TRUE(band);
    const int before = band->height();
    // The taller text is set before the new suggestion, so the larger height is already known when
    // the easing begins.
    band->setText(u"答\n一\n二\n三\n四"_s);
    ResponseSuggestion latest;
    latest.id = QUuid::createUuid();
    // The new round's id is what marks the change of answer and starts the easing.
    vm->setLatestSuggestion(latest);
    EXPECT_TRUE(pane->isAnimating());
    EXPECT_EQ(band->height(), before);
    ASSERT_TRUE(settled());
    // One more round after the easing, so the layout can act on the limits that were given back.
    QApplication::processEvents();
    EXPECT_GT(band->height(), before);
    // These are the limits of an untouched Qt widget. Had the easing left its own in place, a
    // later and longer answer would be cut off.
    EXPECT_EQ(band->minimumHeight(), 0);
    EXPECT_EQ(band->maximumHeight(), QWIDGETSIZE_MAX);
}

TEST_F(DetailPaneTest, LayoutChoiceByModeAndSelection)
{
    withFactories();
    state.setShowAssistant(true);

    vm->setMode(AppMode::record);
    // The panel is still switched on in the state, so it is the mode that keeps it away.
    EXPECT_FALSE(shownPanel()) << "record mode never shows the reference panel";

    vm->setMode(AppMode::assist);
    EXPECT_TRUE(pane->emptyPane());
    // Turning to a mode that has the panel brings it back without switching it on again, at 320
    // with no width set in this test.
    EXPECT_EQ(shownPanel(), 320);

    vm->setMode(AppMode::interpret);
    // The selected recording decides against the mode: a coach recording gets the coach layout in
    // interpret mode, and below an interpretation gets the work column in coach mode.
    select(u"陪练"_s, SessionLabel::coach);
    EXPECT_EQ(pane->layout(), DetailPane::Layout::coach);
    EXPECT_TRUE(pane->coachCards());
    EXPECT_FALSE(pane->windowTitle());

    vm->setMode(AppMode::coach);
    select(u"同传"_s, SessionLabel::interpret);
    EXPECT_EQ(pane->layout(), DetailPane::Layout::work);
    EXPECT_TRUE(pane->workColumn());
    EXPECT_EQ(pane->windowTitle(), u"同传"_s);
}

TEST_F(DetailPaneTest, AnswerBandAboveOrBelowTheTranscript)
{
    withFactories();
    select(u"周会"_s);
    for (const bool onTop : {true, false}) {
        state.setAnswerOnTop(onTop);
        pane->resize(1000, 700);
        QWidget* band = pane->answerBand();
        QWidget* transcript = pane->transcriptArea();
        ASSERT_TRUE(band && transcript);
        // Both edges are mapped into the pane's coordinates, since y values taken from different
        // parents cannot be compared. The point (0, 1) is the lower edge of a divider one pixel
        // high.
        const int areaTop = pane->answerArea()->mapTo(pane.get(), QPoint(0, 0)).y();
        const int dividerBottom = pane->divider()->mapTo(pane.get(), QPoint(0, 1)).y();
        EXPECT_GE(areaTop, dividerBottom);
        EXPECT_EQ(band->y() < transcript->y(), onTop);
    }
    pane->resize(900, 700);
    EXPECT_EQ(state.workAreaWidth(), pane->answerArea()->width());
    // The area takes the whole 900, as no side panel shows in this test.
    EXPECT_EQ(state.workAreaWidth(), 900);

    // A focused round holds the band still.
    ResponseSuggestion latest;
    latest.id = QUuid::createUuid();
    vm->setLatestSuggestion(latest);
    EXPECT_EQ(pane->answerBandKey(), latest.id);
    // The focused id need not belong to a known round. While any is set the key stays empty, so a
    // newer answer cannot change it and move what is being read.
    state.setFocusedAnswerRoundID(QUuid::createUuid());
    EXPECT_EQ(pane->answerBandKey(), std::nullopt);
}

TEST_F(DetailPaneTest, WindowTitles)
{
    const std::pair<AppMode, QString> modes[] = {
        {AppMode::interpret, u"同传"_s}, {AppMode::record, u"录音"_s}, {AppMode::assist, u"助答"_s}};
    for (const auto& [mode, name] : modes) {
        // Nothing is selected yet, so the title names the mode; the selection at the end replaces
        // it with the recording's own title.
        vm->setMode(mode);
        EXPECT_EQ(pane->windowTitle(), name);
    }
    vm->setMode(AppMode::coach);
    EXPECT_FALSE(pane->windowTitle()) << "the coach layout sets none";
    vm->setMode(AppMode::interpret);
    select(u"合同谈判"_s);
    EXPECT_EQ(pane->windowTitle(), u"合同谈判"_s);
}

TEST_F(DetailPaneTest, EmptyPaneFollowsKeyLoadingAndStarts)
{
    vm->setIsLoadingStoredKey(true);
    // The same pointer is used to the end of the test: the empty pane is updated in place as the
    // key state and the mode change.
    EmptyDetailPane* empty = pane->emptyPane();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->startButton().text(), u"开始同传"_s);
    EXPECT_FALSE(empty->startButton().isEnabled());
    EXPECT_FALSE(empty->hintColumn().isVisibleTo(empty));

    vm->setIsLoadingStoredKey(false);
    EXPECT_TRUE(empty->startButton().isEnabled());
    EXPECT_TRUE(empty->hintColumn().isVisibleTo(empty));
    EXPECT_EQ(empty->hint().text(), u"同传需要 OpenAI API Key。"_s);
    // A real click, which a disabled button would ignore, so it also depends on the key loading
    // having ended above.
    QTest::mouseClick(&empty->startButton(), Qt::LeftButton);
    EXPECT_EQ(starts, 1);

    vm->setMode(AppMode::record);
    EXPECT_EQ(empty->startButton().icon(), u"record.circle.fill"_s);
    // Recording shows no key hint, though no key was added since the hint appeared for
    // interpreting.
    EXPECT_FALSE(empty->hintColumn().isVisibleTo(empty));
}

TEST_F(DetailPaneTest, TheBlurbWrapsWithinItsWidthAndSpacesItsLines)
{
    vm->setMode(AppMode::record); // the longest blurb
    EmptyDetailPane* empty = pane->emptyPane();
    ASSERT_TRUE(empty);
    // The layout has to run first, or the width and height read below would not be the final ones.
    QCoreApplication::processEvents();
    SpacedText& blurb = empty->blurb();
    EXPECT_TRUE(blurb.text().startsWith(u"只录音"_s));
    EXPECT_TRUE(blurb.isVisible());
    EXPECT_LE(blurb.width(), 460);
    EXPECT_GE(blurb.height(), blurb.heightForWidth(blurb.width())) << "no line is cut off";

    // Against the same text without extra spacing: 3 more for every line after the first.
    const int width = blurb.width();
    // Same text, font and colour with a spacing of 0, so the difference in height is due to the
    // spacing alone.
    const SpacedText plain(blurb.text(), blurb.font(), blurb.colour(), 0);
    const SpacedText oneLine(u"只"_s, blurb.font(), blurb.colour(), 0);
    // The number of lines is the plain height divided by that of a single character's line,
    // rounded because font heights need not divide evenly.
    const int lines = int(std::lround(double(plain.heightForWidth(width)) / oneLine.heightForWidth(width)));
    ASSERT_GE(lines, 2) << "the blurb wraps";
    // With two lines the spacing must add at least 3; the upper bound below allows 7, which leaves
    // room for rounding and a gap counted after the last line.
    EXPECT_GE(blurb.heightForWidth(width) - plain.heightForWidth(width), 3 * (lines - 1));
    EXPECT_LE(blurb.heightForWidth(width) - plain.heightForWidth(width), 3 * lines + 1);

    // Another mode brings its own blurb in the same place.
    vm->setMode(AppMode::interpret);
    QCoreApplication::processEvents();
    EXPECT_TRUE(empty->blurb().text().startsWith(u"当场出中日双语字幕"_s));
    EXPECT_TRUE(empty->blurb().isVisible());
}

TEST_F(DetailPaneTest, DeckRowsDuringASession)
{
    const RecordingEntry older = select(u"旧记录"_s);
    ControlDeck* deck = pane->controlDeck();
    ASSERT_TRUE(deck);
    EXPECT_EQ(deck->firstRow(), ControlDeck::FirstRow::player);
    EXPECT_TRUE(deck->menuButton());
    EXPECT_EQ(deck->layout()->contentsMargins(), QMargins(28, 13, 28, 13));

    // An id that belongs to no listed recording, so the running session is certainly not the
    // selected one.
    vm->setActiveRecordingID(QUuid::createUuid());
    vm->setIsLiveInterpreting(true); // another recording runs
    // Fetched again after each change of session or selection, as the deck may be a new widget by
    // then.
    deck = pane->controlDeck();
    EXPECT_EQ(deck->firstRow(), ControlDeck::FirstRow::none);
    EXPECT_FALSE(deck->menuButton());
    // Without a first row the top margin is 48 and no longer 13.
    EXPECT_EQ(deck->layout()->contentsMargins(), QMargins(28, 48, 28, 13));

    const RecordingEntry running = select(u"进行中"_s);
    // Now the selected recording is also the active one, and the status row takes the place of the
    // player.
    vm->setActiveRecordingID(running.id);
    deck = pane->controlDeck();
    ASSERT_EQ(deck->firstRow(), ControlDeck::FirstRow::status);
    ASSERT_TRUE(deck->statusLine());
    EXPECT_EQ(deck->statusLine()->state().engineBadge, u"实时"_s);
    // The meter follows the level, and the text the sound it tells of.
    vm->setInputLevel(0.4);
    EXPECT_EQ(deck->statusLine()->meter().level(), 0.4);
    EXPECT_FALSE(deck->statusLine()->label().text().contains(u"等待声音"_s));
    vm->setInputLevel(0);
    EXPECT_EQ(deck->statusLine()->meter().level(), 0.0);
    EXPECT_TRUE(deck->statusLine()->label().text().contains(u"等待声音"_s));

    vm->setIsLiveInterpreting(false);
    // With nothing active the deck goes back to the player, even though the same recording stays
    // selected.
    vm->setActiveRecordingID(std::nullopt);
    EXPECT_EQ(pane->controlDeck()->firstRow(), ControlDeck::FirstRow::player);
    Q_UNUSED(older);
    Q_UNUSED(running);
}

TEST_F(DetailPaneTest, DeckNoticesAndHints)
{
    RecordingEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = u"断过"_s;
    entry.createdAt = vm->clock().now();
    // Built by hand and not with select(), since the gap notice depends on both an audio path and
    // an error message.
    entry.relativeAudioPath = u"Recordings/x.m4a"_s;
    entry.errorMessage = u"同传中途断过连接，字幕不全"_s;
    vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
    vm->recordingsLibrary().selectRecording(entry);
    ControlDeck* deck = pane->controlDeck();
    ASSERT_TRUE(deck);
    EXPECT_TRUE(deck->gapNotice().isVisibleTo(deck));
    EXPECT_EQ(deck->gapTitle().text(), u"部分字幕未记录"_s);
    // The title is a short fixed text, and the recording's full message is kept in the tool tip.
    EXPECT_EQ(deck->gapNotice().toolTip(), *entry.errorMessage);

    // Index 0 is the entry added above, as it is the only one this test lists. Its error message
    // stays, so the lost audio alone takes the notice away.
    vm->editRecordings([](std::vector<RecordingEntry>& list) { list[0].relativeAudioPath.reset(); });
    EXPECT_FALSE(deck->gapNotice().isVisibleTo(deck)) << "no notice without audio";

    // The note the transcript area shows itself gives way to the live notice.
    vm->setIsLoadingStoredKey(true);
    vm->setLastError(entry.errorMessage);
    vm->setLiveNotice(u"网络不稳"_s);
    EXPECT_EQ(deck->hintLine().text(), u"网络不稳"_s);
    vm->setLiveNotice(std::nullopt);
    EXPECT_FALSE(deck->hintLine().isVisibleTo(deck));
    vm->setIsLoadingStoredKey(false);
    // The error set above is still not repeated here; once loading ends, the request for a key
    // takes the line.
    EXPECT_EQ(deck->hintLine().text(), u"填写 OpenAI API Key 后即可开始。"_s);

    SessionQuality quality;
    quality.spokenSeconds = 60;
    quality.unansweredSeconds = 20;
    // Start, length and spoken part of the gap in seconds: 125.7 is shown as 2:05 with the
    // fraction dropped, while 14.6 and 9.4 are rounded to 15 and 9.
    quality.gaps = {{125.7, 14.6, 9.4}};
    vm->setSelectedQuality(quality);
    EXPECT_TRUE(deck->qualityHeadline().isVisibleTo(deck));
    EXPECT_EQ(deck->qualityDetail().text(), u"最长一段在 2:05，15 秒里有 9 秒在说话"_s);
    // Only the spoken time changes. With 2.9 seconds of speech the headline goes, although the gap
    // is the same as before.
    quality.spokenSeconds = 2.9;
    vm->setSelectedQuality(quality);
    EXPECT_FALSE(deck->qualityHeadline().isVisibleTo(deck));
}

} // namespace

namespace {

TEST_F(DetailPaneTest, TheCardStreamIsFedItsControlsWhileTheyCanAct)
{
    // Set before the factories, so the very first feed already lacks the replay control.
    vm->editSettings([](TranslatorSettings& settings) { settings.coach.speaksAloud = false; });
    // In coach mode the coach layout stays while a practice runs.
    vm->setMode(AppMode::coach);
    withFactories();
    const RecordingEntry practice = select(u"陪练"_s, SessionLabel::coach);
    ASSERT_EQ(pane->layout(), DetailPane::Layout::coach);
    ASSERT_TRUE(cardInputs);
    EXPECT_FALSE(cardInputs->onTalk) << "no push-to-talk practice runs";
    EXPECT_FALSE(cardInputs->onSend) << "no turn can be sent";
    EXPECT_FALSE(cardInputs->onReplay) << "the teacher does not speak aloud";
    EXPECT_FALSE(cardInputs->isRunning);

    // The meter moving feeds nothing new.
    const int feeds = cardFeeds;
    vm->setInputLevel(0.4);
    EXPECT_EQ(cardFeeds, feeds);

    // A push-to-talk practice whose turn says listening, with no microphone behind it: the talk
    // button ends that turn.
    vm->setActiveRecordingID(practice.id);
    vm->setIsCoachSession(true);
    vm->setCoachTurn(CoachTurn::listening);
    // Asserted before use, because calling an empty std::function throws. The model changes above
    // have already fed the stream again, without any event loop in between.
    ASSERT_TRUE(cardInputs->onTalk);
    EXPECT_TRUE(cardInputs->isRunning);
    EXPECT_EQ(cardInputs->turn, CoachTurn::listening);
    cardInputs->onTalk();
    // The turn may end some time after the button's call returns, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return vm->coachTurn() == CoachTurn::ready; }));
    EXPECT_EQ(cardInputs->turn, CoachTurn::ready);
    // Exactly one entry: the turn was closed for lack of sound, and closed once.
    EXPECT_EQ(debugEntriesTitled(*vm, u"陪练：这段没有录到声音"_s).size(), 1u);

    // A teacher who speaks aloud: the replay button speaks the card, captured nowhere.
    const CoachReview card{QUuid::createUuid(), u"好"_s, u"好的。"_s, vm->clock().now()};
    vm->editCoachCards([&](std::vector<CoachReview>& cards) { cards.push_back(card); });
    // The clip is stored under the card's id before the replay is pressed, so speech for this card
    // is already at hand.
    vm->editCoachSpeechCache([&](ByRecording<SpeechClips>& cache) { cache[card.id][0] = QByteArray("clip"); });
    vm->editSettings([](TranslatorSettings& settings) { settings.coach.speaksAloud = true; });
    ASSERT_TRUE(cardInputs->onReplay);
    EXPECT_EQ(cardInputs->cards, std::vector<CoachReview>{card});
    cardInputs->onReplay(card.id);
    // The speaking card is set by the time the call returns, and the feed below has to carry the
    // same id so the stream can mark that card.
    EXPECT_EQ(vm->coachSpeakingCardID(), card.id);
    EXPECT_EQ(cardInputs->speakingCardID, card.id);

    // The practice over, the talk button goes.
    vm->setIsCoachSession(false);
    EXPECT_FALSE(cardInputs->onTalk);
}

TEST_F(DetailPaneTest, TheCardStreamsSendButtonClosesTheCollectedTurn)
{
    withFactories();
    const RecordingEntry practice = select(u"陪练"_s, SessionLabel::coach);
    vm->setMode(AppMode::coach);
    vm->setActiveRecordingID(practice.id);
    // A running live session makes this an automatic practice, and the text collected so far gives
    // it a turn to send.
    vm->setIsLiveInterpreting(true);
    vm->setCoachInProgressText(u"駅はどこですか"_s);
    ASSERT_TRUE(cardInputs);
    ASSERT_TRUE(cardInputs->onSend);
    EXPECT_EQ(cardInputs->inProgress, u"駅はどこですか"_s);
    cardInputs->onSend();
    // The closing flag is up as soon as the call returns and reaches the cards too, while the turn
    // itself is closed later.
    EXPECT_TRUE(vm->isClosingCoachTurn());
    EXPECT_TRUE(cardInputs->isClosing);
    // The close waits for the transcript to settle on the clock.
    for (int step = 0; step < 40 && vm->isClosingCoachTurn(); ++step) {
        fixture.clock.advance(0.2);
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(vm->isClosingCoachTurn());
    // The stream must be fed again when the close is done, or the cards would go on showing a turn
    // that is being closed.
    EXPECT_FALSE(cardInputs->isClosing);
}

} // namespace
