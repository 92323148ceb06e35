/*
 * Drives the results view against a real controller whose runs and reference live in files, and
 * reads back the texts, colours and enabled states of its widgets. A test writes the recording's
 * input, builds runs on its digest, prepares a controller from them and then shows a view on it.
 * Changes are pushed through the controller or through simulated clicks and typing, and are
 * expected to reach the other side without rebuilding the view. File writes and scoring finish
 * later, so the tests wait for them before they look at their results.
 */
#include "revalidation/revalidation_controller_fixture.h"

#include "revalidation/views/revalidation_metric_table.h"
#include "revalidation/views/revalidation_reference_section.h"
#include "revalidation/views/revalidation_results_text.h"
#include "revalidation/views/revalidation_results_view.h"
#include "revalidation/views/revalidation_run_history.h"
#include "support/qstring_printer.h"
#include "support/test_paths.h"
#include "views/design/disclosure_group.h"
#include "views/design/label_colors.h"
#include "views/design/window_painter.h"
#include "views/settings/form_label.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// The controller with the writes a run makes while it is in progress.
class RunningStandIn : public RunStandIn {
public:
    using RunStandIn::RunStandIn;
    using HistoryRevalidationController::setRunning;
    using HistoryRevalidationController::setRuns;
};

// Shared setup. writeInput comes first, since run() copies the digest it computes; prepare and
// viewOf follow in that order. The fixture owns the controllers and windows, so the raw pointers
// handed out stay valid until the test ends. The two booleans stand for the flags the sheet would
// hold, both folded at the start.
class RevalidationResultsViewTest : public RevalidationControllerFixture {
protected:
    // The recording's input on disk, with the live session's two sentences "今日は" and "晴れです".
    void writeInput()
    {
        writeArchive();
        writeAudio();
        logTwoSentences();
        // Hashes the audio file just written, so this must follow writeAudio. The stored runs
        // carry the same lower-case hex digest and thus belong to this input.
        digest = QString::fromLatin1(
            QCryptographicHash::hash(bytesOf(inFolder(u"input.pcmframes"_s)), QCryptographicHash::Sha256).toHex());
    }
    // A stored run heard "今日は" and "雨です", created seconds after the recording.
    RevalidationRun run(double seconds)
    {
        // The seconds also set the order: the tests create run(10) before run(20) and find them in
        // that order in the history. The second sentence differs from the live session's so that
        // the error rate is not zero.
        return storedRun(seconds, digest, {u"今日は"_s, u"雨です"_s});
    }
    // A prepared controller that stays until the views that show it are gone.
    RunningStandIn* prepare(const std::vector<RevalidationRun>& runs)
    {
        // The runs must be on disk before prepare() below, which loads them; the size check then
        // shows that none was dropped.
        for (const RevalidationRun& stored : runs) {
            store(stored);
        }
        controllers.push_back(std::make_unique<RunningStandIn>(source(), environment()));
        // The controller lives on the heap, so this pointer survives a later prepare() that makes
        // the vector grow.
        RunningStandIn* controller = controllers.back().get();
        awaitTask(controller->prepare());
        EXPECT_EQ(controller->error(), std::nullopt);
        EXPECT_EQ(controller->runs().size(), runs.size());
        return controller;
    }
    [[nodiscard]] RevalidationResultsView::ViewFlag resultsFlag()
    {
        // Both functions go through the fixture's boolean at the time of the call. The view keeps
        // no copy that a test would have to update, but a plain boolean also cannot announce a
        // change; see followFlags below.
        return {[this] { return showResults; }, [this](bool on) { showResults = on; }};
    }
    [[nodiscard]] RevalidationResultsView::ViewFlag referenceFlag()
    {
        return {[this] { return showReference; }, [this](bool on) { showReference = on; }};
    }
    // The view inside a shown window, as the sheet holds it, with the sheet's two flags here.
    RevalidationResultsView* viewOf(HistoryRevalidationController& controller)
    {
        windows.push_back(std::make_unique<QWidget>());
        QWidget& window = *windows.back();
        // The window owns the view as its child, so destroying the window destroys the view while
        // its controller still exists.
        auto* view = new RevalidationResultsView(controller, resultsFlag(), referenceFlag(), &window);
        view->resize(800, 900);
        window.resize(800, 900);
        window.show();
        return view;
    }
    [[nodiscard]] QString referencePath() const { return inFolder(u"reference.json"_s); }
    // Releases the latest scoring and waits until the controller applied it.
    void finishScoring(HistoryRevalidationController& controller, const RevalidationRun& scored)
    {
        scoring.releaseLast();
        // The result arrives asynchronously; a rate for the given run is the sign that it was
        // applied. A failing ASSERT here leaves just this helper, and the calling test goes on.
        ASSERT_TRUE(waitUntil([&] { return controller.sourceCER(scored).has_value(); }));
    }

    std::vector<std::unique_ptr<RunningStandIn>> controllers;
    std::vector<std::unique_ptr<QWidget>> windows; // destroyed before the controllers
    QString digest;
    bool showResults = false;
    bool showReference = false;
};

// Text as an input method commits it, the way Chinese and Japanese reach a field.
void type(QWidget& field, const QString& text)
{
    // The text goes in at the cursor and replaces nothing unless something is selected. sendEvent
    // delivers at once, so the controller can be checked right after the call.
    field.setFocus();
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QCoreApplication::sendEvent(&field, &commit);
}

// Reads the colour from the label's palette, so the tests need no rendered pixels.
QColor colourOf(const FormLabel& label)
{
    return label.palette().color(QPalette::WindowText);
}

TEST_F(RevalidationResultsViewTest, WithoutAnAfterRunItsCellsShowNothingRecordedAndItsPickerIsOff)
{
    writeInput();
    auto controller = prepare({run(10)});
    // With a stored run, prepare() leaves an after run selected, so it has to be cleared to get
    // the empty side.
    controller->setRightID(std::nullopt);
    auto view = viewOf(*controller);
    const RevalidationMetricTable& table = view->metricTable();

    for (std::size_t row = 0; row < RevalidationMetricTable::metricCount; ++row) {
        SCOPED_TRACE(table.labelCell(row).text().toStdString());
        EXPECT_EQ(table.afterCell(row).text(), u"未记录 / 待评"_s);
        EXPECT_EQ(table.changeCell(row).text(), u"—"_s);
        // The expected colour is asked for the same widget, so the check holds for whichever
        // palette the test runs under.
        EXPECT_EQ(colourOf(table.changeCell(row)), labelColors(&table.changeCell(row)).secondary);
    }
    // The baseline is the before run: its counts come from the live session's two sentences.
    EXPECT_EQ(table.beforeCount().text(), u"1 / 2"_s);
    // A dash means there is no run at all; a run without counted sentences shows "0 / 0" instead.
    EXPECT_EQ(table.afterCount().text(), u"—"_s);
    EXPECT_EQ(table.afterPicker().currentText(), u"待评"_s);
    EXPECT_FALSE(table.afterPicker().isEnabled());
    EXPECT_TRUE(table.beforePicker().isEnabled());
    // isHidden() reports the line's own state and not its ancestors', so these checks work
    // although the results group is folded.
    EXPECT_TRUE(table.errorLine().isHidden());
    EXPECT_TRUE(table.lagLine().isHidden());
    EXPECT_TRUE(table.configurationLine().isHidden());
    // The input line speaks of the baseline, whichever runs are compared.
    EXPECT_FALSE(table.inputLine().isHidden());
    EXPECT_EQ(table.inputLine().text(),
              u"输入："_s + controller->baseline()->inputKind + u"。"_s + controller->baseline()->timingDescription + u"。"_s);
}

TEST_F(RevalidationResultsViewTest, TheTableComparesTheChosenRunsWithColouredChangesAndTheAfterRunsLines)
{
    writeInput();
    RevalidationRun before = run(10);
    before.metrics.firstSourceSeconds = 2.0;
    before.metrics.firstTranslationSeconds = 2.0;
    before.connectionSeconds = 2.0;
    before.metrics.unansweredSpeechRatio = 0.125;
    // Well above the 0.25 s limit, yet the lag line must stay hidden below, because the before
    // run's lag does not count.
    before.maxInputLagSeconds = 0.9;
    RevalidationRun after = run(20);
    after.metrics.firstSourceSeconds = 1.996;
    after.metrics.firstTranslationSeconds = 2.006;
    after.connectionSeconds = 1.9;
    after.metrics.unansweredSpeechRatio = 0.1;
    after.metrics.translatedSentences = 12;
    after.metrics.sourceSentences = 15;
    after.maxInputLagSeconds = 0.25;
    after.error = u"识别连接中断，结果不完整。"_s;
    RevalidationConfiguration configuration;
    configuration.sourceModel = u"m1"_s;
    configuration.realtimeTranslationModel = u"m2"_s;
    configuration.fastTextModel = u"m3"_s;
    after.configuration = configuration;
    RevalidationRun lagging = run(30);
    lagging.maxInputLagSeconds = 0.26;
    // Three runs are stored, but the ones compared are chosen by id: the third waits for the
    // switch at the end.
    auto controller = prepare({before, after, lagging});
    controller->setLeftID(before.id);
    controller->setRightID(after.id);
    auto view = viewOf(*controller);
    const RevalidationMetricTable& table = view->metricTable();
    const LabelColors labels = labelColors(&table);

    // Row 0 shows why the change is computed from the unrounded values: 1.996 prints as 2.00 like
    // the 2.0 beside it, and the change still carries its minus sign. Row 3 was set in neither
    // run, so its change is a dash. The ratios 0.125 and 0.1 differ by 2.50 percentage points.
    const struct {
        std::size_t row;
        QString before;
        QString after;
        QString change;
        QColor colour;
    } rows[] = {
        {0, u"2.00 秒"_s, u"2.00 秒"_s, u"-0.00 秒"_s, labels.secondary},
        {1, u"2.00 秒"_s, u"2.01 秒"_s, u"+0.01 秒"_s, labels.orange},
        {2, u"2.00 秒"_s, u"1.90 秒"_s, u"-0.10 秒"_s, labels.green},
        {3, u"未记录 / 待评"_s, u"未记录 / 待评"_s, u"—"_s, labels.secondary},
        {5, u"12.50 %"_s, u"10.00 %"_s, u"-2.50 百分点"_s, labels.green},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(table.labelCell(row.row).text().toStdString());
        EXPECT_EQ(table.beforeCell(row.row).text(), row.before);
        EXPECT_EQ(table.afterCell(row.row).text(), row.after);
        EXPECT_EQ(table.changeCell(row.row).text(), row.change);
        EXPECT_EQ(colourOf(table.changeCell(row.row)), row.colour);
    }
    EXPECT_EQ(table.afterCount().text(), u"12 / 15"_s);
    // The before run exists but its counts were never set, so they print as zeros and not as a
    // dash.
    EXPECT_EQ(table.beforeCount().text(), u"0 / 0"_s);

    // The after run's lines: its error, no lag line at exactly 0.25 s, its models.
    EXPECT_FALSE(table.errorLine().isHidden());
    EXPECT_EQ(table.errorLine().text(), u"识别连接中断，结果不完整。"_s);
    EXPECT_EQ(colourOf(table.errorLine()), labels.orange);
    EXPECT_TRUE(table.lagLine().isHidden());
    EXPECT_FALSE(table.configurationLine().isHidden());
    EXPECT_EQ(table.configurationLine().text(), u"当前结果：m1 · m2 · m3"_s);
    EXPECT_TRUE(table.configurationLine().textInteractionFlags() & Qt::TextSelectableByMouse);

    // Choosing another after run redraws the table from it.
    controller->setRightID(lagging.id);
    // The view was not rebuilt and the table reference is the old one, so the lines must have been
    // refreshed in place.
    EXPECT_TRUE(table.errorLine().isHidden());
    EXPECT_TRUE(table.configurationLine().isHidden());
    EXPECT_FALSE(table.lagLine().isHidden());
    EXPECT_EQ(table.lagLine().text(), u"本次输入最大落后原节奏 0.26 秒，延迟对比需结合此偏差。"_s);
    EXPECT_EQ(colourOf(table.lagLine()), labels.orange);
    // The connection time was 1.90 s for the previous run. The new one has none, so both the value
    // and the green of the change must go.
    EXPECT_EQ(table.afterCell(2).text(), u"未记录 / 待评"_s);
    EXPECT_EQ(table.changeCell(2).text(), u"—"_s);
    EXPECT_EQ(colourOf(table.changeCell(2)), labels.secondary);
}

TEST_F(RevalidationResultsViewTest, TheGroupsFollowTheStoredRunsAndTheSheetsFlags)
{
    writeInput();
    // Without stored runs the whole view hides itself. This first controller and its window stay
    // alive beside the ones made next.
    EXPECT_TRUE(viewOf(*prepare({}))->isHidden());
    const RevalidationRun first = run(10);
    auto controller = prepare({first});
    auto view = viewOf(*controller);
    EXPECT_FALSE(view->isHidden());
    EXPECT_TRUE(view->historyGroup().isHidden());
    // Everything starts folded.
    for (DisclosureGroup* group : {&view->resultsGroup(), &view->referenceGroup(), &view->historyGroup()}) {
        // Both halves are checked: the group's own state and the content widget that it hides.
        EXPECT_FALSE(group->isExpanded());
        EXPECT_TRUE(group->content().isHidden());
    }

    // A second stored run brings the history, still folded.
    controller->setRuns({first, run(20)});
    EXPECT_FALSE(view->historyGroup().isHidden());
    EXPECT_FALSE(view->historyGroup().isExpanded());

    // The outer groups write the sheet's flags.
    view->resultsGroup().titleRow().click();
    // The title rows are clicked as a user would, so the change has to travel through the setters
    // of the ViewFlags into the fixture's booleans.
    view->referenceGroup().titleRow().click();
    EXPECT_TRUE(showResults);
    EXPECT_TRUE(showReference);
    EXPECT_FALSE(view->resultsGroup().content().isHidden());
    EXPECT_FALSE(view->referenceGroup().content().isHidden());
    // The history keeps its own state.
    view->historyGroup().titleRow().click();
    // Neither of the two flags covers this group, so its state is asked of the group itself.
    EXPECT_TRUE(view->historyGroup().isExpanded());

    // Starting a run folds the results through the sheet's flag.
    showResults = false;
    // Assigning the boolean notifies nobody. The view has to be told to read its flags again, and
    // the group stays open without this call.
    view->followFlags();
    EXPECT_TRUE(view->resultsGroup().content().isHidden());
    EXPECT_FALSE(view->resultsGroup().isExpanded());

    // Hiding works in both directions: a view that was shown goes away again with its last run.
    controller->setRuns({});
    EXPECT_TRUE(view->isHidden());
}

TEST_F(RevalidationResultsViewTest, AVerdictChosenForARunIsWrittenAtOnceAndShownInTheHistory)
{
    writeInput();
    const RevalidationRun first = run(10);
    const RevalidationRun second = run(20);
    auto controller = prepare({first, second});
    controller->setLeftID(first.id);
    controller->setRightID(second.id);
    auto view = viewOf(*controller);
    // The picker belongs to the table and is used through this reference for the whole test,
    // across the refreshes that a verdict causes.
    RevalidationVerdictPicker& picker = view->metricTable().afterPicker();
    EXPECT_EQ(picker.maximumWidth(), 170);
    EXPECT_EQ(picker.accessibleName(), u"译文评定"_s);
    ASSERT_EQ(picker.count(), 3);
    EXPECT_EQ(picker.itemText(0), u"待评"_s);
    EXPECT_EQ(picker.itemText(1), u"意思准确"_s);
    EXPECT_EQ(picker.itemText(2), u"存在错译或漏译"_s);
    EXPECT_FALSE(QFileInfo::exists(referencePath()));

    // The user steps the after picker from "待评" to "意思准确".
    picker.setFocus();
    // A key press counts as a choice by the user, which setCurrentIndex() does not. That
    // difference decides whether a verdict is stored, so the choice has to be made this way.
    QTest::keyClick(&picker, Qt::Key_Down);
    // The write is not finished when the key press returns; without this wait the file check could
    // run too early.
    writesLanded(*controller);
    ASSERT_TRUE(QFileInfo::exists(referencePath()));
    const QJsonObject verdicts =
        QJsonDocument::fromJson(bytesOf(referencePath())).object().value(u"verdicts"_s).toObject();
    // Runs nobody has judged get no entry: the first run is missing from the file and reads as
    // unreviewed.
    ASSERT_EQ(verdicts.keys(), QStringList{uuidText(second.id)});
    EXPECT_EQ(verdicts.value(uuidText(second.id)).toString(), u"correct"_s);
    EXPECT_EQ(controller->verdict(second), RevalidationVerdict::correct);
    EXPECT_EQ(view->metricTable().beforePicker().currentText(), u"待评"_s);
    // The last column of a history line is the verdict. The judged run is the second line, and the
    // first must not change with it.
    const std::vector<QStringList> lines = view->runHistory().lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].last(), u"待评"_s);
    EXPECT_EQ(lines[1].last(), u"意思准确"_s);

    // Showing the controller's verdicts again, or setting the picker by code, stores nothing.
    ASSERT_TRUE(QFile::remove(referencePath()));
    // The file was just removed, so any write would show by bringing it back. Changing the notes
    // makes the controller publish its reference again, while the notes themselves stay in memory.
    controller->setReferenceNotes(u"号码"_s);
    picker.setCurrentIndex(1);
    // Index 2 differs from the stored verdict, so this step would overwrite "correct" if a change
    // made by code were taken for a choice.
    picker.setCurrentIndex(2);
    writesLanded(*controller);
    EXPECT_FALSE(QFileInfo::exists(referencePath()));
    EXPECT_EQ(controller->verdict(second), RevalidationVerdict::correct);
}

TEST_F(RevalidationResultsViewTest, DuringARunThePickersAndTheSaveButtonAreOff)
{
    writeInput();
    const RevalidationRun first = run(10);
    auto controller = prepare({first});
    auto view = viewOf(*controller);
    const RevalidationMetricTable& table = view->metricTable();
    // Save sits in the reference section and the pickers in the metric table, so both parts have
    // to follow the running state.
    QPushButton& save = view->referenceSection().saveButton();
    EXPECT_TRUE(table.beforePicker().isEnabled());
    EXPECT_TRUE(table.afterPicker().isEnabled());
    EXPECT_TRUE(save.isEnabled());

    // A new id, not yet among the stored runs; the controller holds it as the current run until it
    // ends.
    RevalidationRun running = RevalidationRun::started(QUuid::createUuid(), recording.id, clock.now());
    controller->setCurrent(running);
    controller->setRunning(true);
    EXPECT_FALSE(table.beforePicker().isEnabled());
    EXPECT_FALSE(table.afterPicker().isEnabled());
    EXPECT_FALSE(save.isEnabled());
    // The run in progress is not in the history.
    EXPECT_EQ(view->runHistory().lines().size(), 1u);

    // The run ends with a stored run and the controls come back.
    RevalidationRun ended = running;
    // The copy keeps the id of the run in progress, so the same run moves from current to stored.
    ended.status = RevalidationRun::Status::cancelled;
    controller->setRuns({first, ended});
    controller->setCurrent(std::nullopt);
    // The controls return with the running state; the run having been cancelled makes no
    // difference to them.
    controller->setRunning(false);
    EXPECT_TRUE(table.beforePicker().isEnabled());
    EXPECT_TRUE(table.afterPicker().isEnabled());
    EXPECT_TRUE(save.isEnabled());
    const std::vector<QStringList> lines = view->runHistory().lines();
    ASSERT_EQ(lines.size(), 2u);
    // A run that did not complete has its status added after the label.
    EXPECT_EQ(lines[1].first(), ended.label() + u" · 已取消"_s);
}

TEST_F(RevalidationResultsViewTest, TheReferenceIsEditedInMemoryAndRatesAppearOnceSavedAndScored)
{
    writeInput();
    RevalidationRun first = run(10);
    first.metrics.firstTranslationSeconds = 1.5;
    RevalidationRun second = run(20);
    second.status = RevalidationRun::Status::failed;
    auto controller = prepare({first, second});
    controller->setLeftID(first.id);
    controller->setRightID(second.id);
    // Lets the scoring already pending after prepare() finish and delivers its result, so that
    // finishScoring later releases the one started by the save.
    scoring.releaseLast();
    runQueuedCalls();
    auto view = viewOf(*controller);
    RevalidationReferenceSection& section = view->referenceSection();
    const RevalidationMetricTable& table = view->metricTable();
    // Index of the error rate, the last of the eight rows that metricRows returns.
    constexpr std::size_t cerRow = 7;

    EXPECT_EQ(section.sourceEditor().accessibleName(), u"正确原文"_s);
    EXPECT_EQ(section.translationEditor().accessibleName(), u"参考译文"_s);
    EXPECT_EQ(section.sourceEditor().height(), 90);
    EXPECT_EQ(section.translationEditor().height(), 75);
    EXPECT_TRUE(section.notesField().text().isEmpty());
    EXPECT_EQ(section.notesField().placeholderText(), u"需要重点检查的问题，例如号码、否定、营业时间"_s);

    type(section.sourceEditor(), u"今日は晴れです"_s);
    type(section.translationEditor(), u"今天天气很好"_s);
    type(section.notesField(), u"天气"_s);
    EXPECT_EQ(controller->reference().source, u"今日は晴れです"_s);
    EXPECT_EQ(controller->reference().translation, u"今天天气很好"_s);
    EXPECT_EQ(controller->reference().notes, u"天气"_s);
    // Typing reaches the controller's reference at once, but the disk and the rates wait for the
    // save.
    EXPECT_FALSE(QFileInfo::exists(referencePath()));
    EXPECT_EQ(table.beforeCell(cerRow).text(), u"未记录 / 待评"_s);
    EXPECT_EQ(table.afterCell(cerRow).text(), u"未记录 / 待评"_s);
    const std::vector<QStringList> unsaved = view->runHistory().lines();
    ASSERT_EQ(unsaved.size(), 2u);
    // The columns are label, first translation time, error rate and verdict. The measured time is
    // shown before any save, as it does not depend on the reference.
    EXPECT_EQ(unsaved[0], (QStringList{first.label(), u"首译 1.50 秒"_s, u"CER 未记录 / 待评"_s, u"待评"_s}));
    EXPECT_EQ(unsaved[1], (QStringList{second.label() + u" · 失败"_s, u"首译 未记录 / 待评"_s, u"CER 未记录 / 待评"_s,
                                       u"待评"_s}));

    section.saveButton().click();
    writesLanded(*controller);
    // Read back from the file and not from the controller, which already held the text before the
    // save.
    EXPECT_EQ(RevalidationStore::readReference(referencePath()).source, u"今日は晴れです"_s);
    EXPECT_EQ(RevalidationStore::readReference(referencePath()).notes, u"天气"_s);
    // Saved, but the scoring has not finished.
    EXPECT_EQ(table.afterCell(cerRow).text(), u"未记录 / 待评"_s);
    finishScoring(*controller, second);
    // 晴れ against 雨: two edits over seven characters.
    EXPECT_EQ(table.beforeCell(cerRow).text(), u"28.57 %"_s);
    EXPECT_EQ(table.afterCell(cerRow).text(), u"28.57 %"_s);
    EXPECT_EQ(table.changeCell(cerRow).text(), u"+0.00 百分点"_s);
    EXPECT_EQ(view->runHistory().lines()[1][2], u"CER 28.57 %"_s);

    // A verdict rewrites the reference under the editor; the text and the cursor stay.
    QTextCursor cursor = section.sourceEditor().textCursor();
    cursor.setPosition(3);
    // Position 3 lies after 今日は. Setting the same text again would send the cursor back to 0, so
    // the check below catches an editor that is refilled without need.
    section.sourceEditor().setTextCursor(cursor);
    // Called on the controller, not through a picker, so the history line has to follow the
    // controller's change.
    controller->setVerdict(RevalidationVerdict::incorrect, first);
    EXPECT_EQ(section.sourceEditor().toPlainText(), u"今日は晴れです"_s);
    EXPECT_EQ(section.sourceEditor().textCursor().position(), 3);
    EXPECT_EQ(view->runHistory().lines()[0][3], u"存在错译或漏译"_s);
}

TEST_F(RevalidationResultsViewTest, AReferenceLoadedFromDiskFillsTheEditors)
{
    writeInput();
    RevalidationReference stored;
    stored.source = u"今日は晴れです"_s;
    stored.translation = u"今天晴天"_s;
    stored.notes = u"否定"_s;
    // The reference is written before prepare() stores any run, so the folder may not exist yet.
    ASSERT_TRUE(QDir().mkpath(folder()));
    {
        const MainThreadFlushesMeant laidOut;
        RevalidationStore::write(stored, referencePath());
    }
    // The reference has to be on disk by now, because this is where the controller loads it.
    auto controller = prepare({run(10)});
    auto view = viewOf(*controller);
    const RevalidationReferenceSection& section = view->referenceSection();
    EXPECT_EQ(section.sourceEditor().toPlainText(), stored.source);
    EXPECT_EQ(section.translationEditor().toPlainText(), stored.translation);
    EXPECT_EQ(section.notesField().text(), stored.notes);
    // Showing it edited nothing.
    EXPECT_EQ(controller->reference(), stored);
}

TEST_F(RevalidationResultsViewTest, ScreenshotsOfTheOpenGroupsWithTwoRuns)
{
    writeInput();
    RevalidationRun first = run(10);
    first.metrics.firstSourceSeconds = 1.2;
    first.metrics.firstTranslationSeconds = 2.0;
    first.metrics.unansweredSpeechRatio = 0.125;
    first.metrics.translatedSentences = 12;
    first.metrics.sourceSentences = 15;
    RevalidationRun second = run(20);
    second.metrics.firstSourceSeconds = 1.25;
    second.metrics.firstTranslationSeconds = 1.9;
    second.metrics.unansweredSpeechRatio = 0.1;
    second.metrics.translatedSentences = 13;
    second.metrics.sourceSentences = 15;
    // Above the 0.25 s limit, so the lag line appears in the pictures too.
    second.maxInputLagSeconds = 0.4;
    auto controller = prepare({first, second});
    controller->setLeftID(first.id);
    controller->setRightID(second.id);
    // Set before the views are made, which read them on construction and so start with both outer
    // groups open.
    showResults = true;
    showReference = true;

    // The pictures go to the artefacts folder and not to the recording's folder that the fixture's
    // folder() names.
    const QString folder = aurelin::testing::testArtefactsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    // One picture for each pair of skin and appearance, both from the same controller and thus
    // with the same figures.
    for (const auto& [skin, appearance, name] :
         {std::tuple{Skin::indigo, Appearance::light, u"revalidation-results-indigo.png"_s},
          std::tuple{Skin::night, Appearance::dark, u"revalidation-results-night.png"_s}}) {
        // Local to the loop, so window and view are gone before the next pass and before the
        // controller.
        QWidget window;
        WindowPainter::apply(&window, skin, appearance);
        auto* view = new RevalidationResultsView(*controller, resultsFlag(), referenceFlag(), &window);
        // Has to come before sizeHint() is read, or the window would be sized for a folded
        // history.
        view->historyGroup().setExpanded(true);
        view->move(22, 22);
        // Leaves a margin of 22 on all sides: 752 + 2 * 22 = 796 across, and the 44 added to the
        // height is the same twice.
        window.resize(796, view->sizeHint().height() + 44);
        view->resize(752, view->sizeHint().height());
        window.show();
        // Lets pending layout and show events run, so the grab sees the final arrangement.
        QCoreApplication::processEvents();
        EXPECT_FALSE(view->resultsGroup().content().isHidden());
        EXPECT_FALSE(view->referenceGroup().content().isHidden());
        EXPECT_FALSE(view->historyGroup().content().isHidden());
        // Checks that a picture could be written; its content is not compared with anything.
        EXPECT_TRUE(window.grab().save(QDir(folder).filePath(name))) << name.toStdString();
    }
}

} // namespace
