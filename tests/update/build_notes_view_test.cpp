/*
 * Opens the build notes sheet over a scripted update service and installer, and checks its note
 * rows, its update banner and the life of the banner's flow. Opening a sheet starts a lookup, and
 * the service's limits list grows with each one, so its size counts the checks. Setting gated
 * before a lookup holds it until listingGate fires, which lets a test hide, close or destroy the
 * sheet in between. Service and installer settings must therefore be in place before the sheet
 * opens or a button is clicked. The look of each step is tested without a sheet, through
 * UpdateBanner::presentation.
 */
#include "update/build_notes_view.h"

#include "records/app_build_metadata.h"
#include "update/update_banner.h"
#include "update_flow_fixture.h"
#include "views/design/sheet_chrome.h"
#include "views/design/symbols.h"
#include "views/design/window_painter.h"

#include "support/await_task.h"
#include "support/qstring_printer.h"
#include "support/test_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using aurelin::testing::describedBuild;
using aurelin::testing::publishedBuild;
using aurelin::testing::ScriptedInstaller;
using aurelin::testing::UpdateFlowScene;
using Step = UpdateBannerStep;
using Action = UpdateBanner::Action;

namespace {

// Notes as the packaging writes them, read back through the metadata's own reader.
QList<BuildNote> notesFromFile(const QByteArray& json)
{
    // The folder and its file vanish on return, so the notes must be read completely before then.
    QTemporaryDir folder;
    QFile file(folder.filePath(u"BuildNotes.json"_s));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
    // Closing flushes the buffered bytes; the reader opens the file by name and would otherwise
    // miss them.
    file.close();
    return AppBuildMetadata::readNotes(file.fileName());
}

// The three details cover text followed by a co-author line, plain text, and a co-author line
// alone. In a raw string \n stays two characters, and the JSON reader turns it into a line break.
const QByteArray threeNotes = R"([
  {"build":14,"version":"1.4.0","date":"2026-03-02 10:15","title":"字幕更稳","detail":"修了跳动。\nCo-Authored-By: A <a@x>"},
  {"build":12,"version":"1.3.0","date":"2026-02-20 09:00","title":"加了助答","detail":"新的助答模式。"},
  {"build":9,"version":"1.2.0","date":"2026-01-05 18:30","title":"第一版","detail":"Co-Authored-By: B <b@x>"}
])";

QString labelText(QWidget* row, const char* name)
{
    auto* label = row->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : u"<none>"_s;
}

// The scene has to outlive its views, because their done callback captures it.
struct SheetScene : UpdateFlowScene {
    // Showing the sheet and running the event loop starts the banner's check. With an ungated
    // service that check has already finished when this returns.
    std::unique_ptr<BuildNotesView> open(const BuildInfo& info, bool sessionBusy = false)
    {
        auto view = std::make_unique<BuildNotesView>(sessionBusy, info, services(), [this] { ++dones; });
        view->show();
        QCoreApplication::processEvents();
        return view;
    }
    int dones = 0;
};

TEST(BuildNotesViewTest, TheRunningBuildsNoteIsMarkedAndExpanded)
{
    struct Case {
        const char* name;
        QString build;
        QByteArray notes;
        QString subtitle;
        int markedRow; // -1: none
        QString detail; // of the marked row; empty: none shown
    };
    // In threeNotes build 12 is the second entry, hence row 1. Build 99 is not there, so row 0 is
    // marked and its date goes into the subtitle. An entry with nothing but a build number makes
    // the file count as having no notes.
    const Case cases[] = {
        {"listed", u"12"_s, threeNotes, u"这个包打于 2026-02-20 09:00"_s, 1, u"新的助答模式。"_s},
        {"not listed: the first note", u"99"_s, threeNotes, u"这个包打于 2026-03-02 10:15"_s, 0, u"修了跳动。"_s},
        {"a detail of co-author lines only", u"9"_s, threeNotes, u"这个包打于 2026-01-05 18:30"_s, 2, {}},
        {"no notes", u"12"_s, "[]", u"更新记录"_s, -1, {}},
        {"an unreadable notes file", u"12"_s, "[{\"build\":1}]", u"更新记录"_s, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetScene scene;
        const BuildInfo info = BuildInfo::withNotes(u"1.3.0"_s, c.build, notesFromFile(c.notes));
        auto view = scene.open(info);
        // The title takes the running build even when another note is marked: build 99 gives
        // "v1.3.0 (99)" above a marked row for build 14.
        EXPECT_EQ(view->chrome().titleLabel().text(), u"v1.3.0 ("_s + c.build + u")"_s);
        ASSERT_NE(view->chrome().subtitleLabel(), nullptr);
        EXPECT_EQ(view->chrome().subtitleLabel()->text(), c.subtitle);
        EXPECT_EQ(view->size(), QSize(560, 560));
        EXPECT_EQ(view->rows().size(), info.notes.size());
        auto* empty = view->body().findChild<QLabel*>(u"empty"_s);
        // The placeholder label exists exactly when there are no rows.
        EXPECT_EQ(empty != nullptr, info.notes.isEmpty());
        if (empty) {
            EXPECT_EQ(empty->text(), u"这个包里没有更新记录。"_s);
        }
        const Palette palette = designPalette(view.get());
        for (qsizetype i = 0; i < view->rows().size(); ++i) {
            QWidget* row = view->rows()[i];
            const bool marked = i == c.markedRow;
            SCOPED_TRACE(i);
            EXPECT_EQ(labelText(row, "version"), info.notes[i].version + u" ("_s + QString::number(info.notes[i].build) + u")"_s);
            EXPECT_EQ(labelText(row, "date"), info.notes[i].date);
            EXPECT_EQ(labelText(row, "title"), info.notes[i].title);
            EXPECT_EQ(row->findChild<QWidget*>(u"running"_s) != nullptr, marked);
            auto* version = row->findChild<QLabel*>(u"version"_s);
            EXPECT_EQ(version->font().bold(), marked);
            EXPECT_EQ(version->palette().color(QPalette::WindowText) == palette.accent, marked);
            // Only the marked row expands. When stripping the co-author lines leaves nothing, as
            // for build 9, the row has no detail label at all.
            EXPECT_EQ(labelText(row, "detail"), marked && !c.detail.isEmpty() ? c.detail : u"<none>"_s);
            // The rule separates a row from the one above it, so the first row goes without.
            EXPECT_EQ(row->property("ruled").toBool(), i != 0);
        }
    }
}

TEST(BuildNotesViewTest, ASingleNoteHasNoRuleAndABuildThatIsNoNumberHasNoBanner)
{
    SheetScene scene;
    const QList<BuildNote> one = notesFromFile(R"([{"build":3,"version":"0.1.0","date":"d","title":"t","detail":""}])");
    ASSERT_EQ(one.size(), 1);
    // Neither text is a usable build number: one is zero, the other has a letter after its digits.
    for (const QString& build : {u"0"_s, u"12a"_s}) {
        SCOPED_TRACE(build.toStdString());
        auto view = scene.open(BuildInfo::withNotes(u"0.1.0"_s, build, one));
        ASSERT_EQ(view->rows().size(), 1);
        EXPECT_FALSE(view->rows()[0]->property("ruled").toBool());
        EXPECT_FALSE(view->banner().isVisible());
        // A hidden banner must also take up no height, or a gap would remain above the divider.
        EXPECT_EQ(view->banner().height(), 0);
        // The divider is the first thing drawn in the body.
        QWidget* first = view->body().childAt(QPoint(10, 16));
        // The height of one pixel identifies the divider; the class name is printed if something
        // else is found there.
        EXPECT_TRUE(first && first->height() == 1) << (first ? first->metaObject()->className() : "nothing");
    }
    EXPECT_TRUE(scene.service->limits.isEmpty()) << "no lookup without a running build";
}

TEST(BuildNotesViewTest, EachOpeningChecksOnceAndClosingCancelsItsCheck)
{
    SheetScene scene;
    // The service lists no builds unless a test sets rows, so build 40 ends up to date.
    const BuildInfo info = BuildInfo::withNotes(u"1.3.0"_s, u"40"_s, {});
    {
        auto first = scene.open(info);
        EXPECT_EQ(first->banner().flow()->step(), Step::upToDate());
        // The first check has finished by now, so hiding and showing the sheet must not start
        // another.
        first->hide();
        first->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(scene.service->limits.size(), 1) << "a banner left open never checks again by itself";
    }
    auto second = scene.open(info);
    // A new sheet brings its own check, even though the first sheet had already been answered.
    EXPECT_EQ(scene.service->limits.size(), 2);
    second.reset();

    scene.service->gated = true;
    auto third = scene.open(info);
    // Holding the flow here keeps it readable after the sheet has been destroyed.
    const std::shared_ptr<UpdateFlow> flow = third->banner().flow();
    EXPECT_EQ(flow->step(), Step::asking());
    EXPECT_TRUE(third->banner().isChecking());
    // The done button just calls the callback. Destroying the view in the next step plays the
    // host's part of closing the sheet.
    third->chrome().doneButton().click();
    EXPECT_EQ(scene.dones, 1);
    third.reset(); // the sheet closes
    // The answer arrives after the check was cancelled. An uncancelled check would have moved the
    // step on to up to date.
    scene.service->listingGate.fire();
    EXPECT_EQ(flow->step(), Step::asking()) << "the cancelled check changes nothing";
}

// Minimising the window hides the banner and cuts its check short: shown again, it checks anew
// instead of spinning at "正在查有没有新版…" for good.
TEST(BuildNotesViewTest, ACheckCutShortByAHideStartsAgainWhenShown)
{
    SheetScene scene;
    // Gated before opening, so the first lookup is still waiting when the sheet is hidden.
    scene.service->gated = true;
    auto view = scene.open(BuildInfo::withNotes(u"1.3.0"_s, u"40"_s, {}));
    UpdateBanner& banner = view->banner();
    ASSERT_EQ(banner.flow()->step(), Step::asking());
    ASSERT_EQ(scene.service->limits.size(), 1);

    view->hide();
    EXPECT_FALSE(banner.isChecking());
    view->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(banner.isChecking());
    // The second entry proves that a new lookup was made, not that the old one was resumed.
    EXPECT_EQ(scene.service->limits.size(), 2);
    EXPECT_TRUE(banner.spinner().isVisible());

    // Releases the restarted check, which now runs to its result like an undisturbed one.
    scene.service->listingGate.fire();
    EXPECT_EQ(banner.flow()->step(), Step::upToDate());
    EXPECT_EQ(banner.headlineLabel().text(), u"已经是最新的了"_s);

    view->hide();
    view->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(scene.service->limits.size(), 2) << "a finished check is not repeated";
}

// A build without a public key shows why it offers no download, and no download button.
TEST(BuildNotesViewTest, ABuildThatCannotVerifyShowsItsRefusal)
{
    SheetScene scene;
    // Both settings come before the opening, since the check runs within it. Build 41 is newer
    // than the running 40, so there is something to refuse.
    scene.installer->hasKey = false;
    scene.service->rows = {publishedBuild(41)};
    auto view = scene.open(BuildInfo::withNotes(u"1.3.0"_s, u"40"_s, {}));
    UpdateBanner& banner = view->banner();
    EXPECT_EQ(banner.headlineLabel().text(), u"更新未完成"_s);
    EXPECT_EQ(banner.actionButton().text(), u"再查一次"_s);
    ASSERT_EQ(banner.detailLabels().size(), 1);
    // Compared with the flow's own text function, so the wording is not repeated here.
    EXPECT_EQ(banner.detailLabels()[0]->text(), UpdateFlow::noKeyText(publishedBuild(41)));
    EXPECT_TRUE(scene.service->downloadedInto.isEmpty());
}

TEST(BuildNotesViewTest, ATaskOfAButtonOutlivesTheSheet)
{
    SheetScene scene;
    // A failed listing is a quick way to a banner with a button that starts a new check.
    scene.service->listingFailure = UpdateService::Failure::noGitHubCLI();
    auto view = scene.open(BuildInfo::withNotes(u"1.3.0"_s, u"40"_s, {}));
    UpdateBanner& banner = view->banner();
    ASSERT_EQ(banner.flow()->step().stepCase(), Step::Case::failed);
    EXPECT_EQ(banner.actionButton().text(), u"再查一次"_s);

    // The failure is cleared and the gate closed before the click, so the button's task stops
    // midway and can be observed.
    scene.service->listingFailure.reset();
    scene.service->gated = true;
    banner.actionButton().click();
    EXPECT_EQ(banner.flow()->step(), Step::asking());
    EXPECT_TRUE(banner.spinner().isVisible());
    EXPECT_FALSE(banner.actionButton().isVisible());

    // A weak pointer, because a shared one held by the test would keep the flow alive by itself
    // and hide who owns it.
    const std::weak_ptr<UpdateFlow> flow = banner.flow();
    view.reset();
    // With the view gone, the waiting task is what still owns the flow. The check made on opening
    // differs: closing the sheet cancels that one.
    ASSERT_FALSE(flow.expired());
    scene.service->listingGate.fire();
    EXPECT_TRUE(flow.expired()) << "its task ran to the end and let go";
}

TEST(BuildNotesViewTest, TheRestartWaitsForTheSessionToEnd)
{
    SheetScene scene;
    scene.service->rows = {publishedBuild(41)};
    auto view = scene.open(BuildInfo::withNotes(u"1.3.0"_s, u"40"_s, {}), true);
    UpdateBanner& banner = view->banner();
    ASSERT_EQ(banner.actionButton().text(), u"下载并更新"_s);
    banner.actionButton().click(); // downloading during a session is allowed
    // The service is not gated, so download and staging are complete when the click returns.
    ASSERT_EQ(banner.flow()->step().stepCase(), Step::Case::installable);

    EXPECT_EQ(banner.actionButton().text(), u"重启并更新"_s);
    EXPECT_FALSE(banner.actionButton().isEnabled());
    ASSERT_EQ(banner.detailLabels().size(), 1);
    EXPECT_EQ(banner.detailLabels()[0]->text(),
              u"Aurelin 1.41.0 已下载并验证（签名、校验和都对）。当前会话结束后再点「重启并更新」。"_s);
    // Calls the flow directly, past the disabled button: the flow has to refuse a restart during a
    // session on its own account.
    banner.flow()->restart(view->sessionBusy());
    EXPECT_TRUE(scene.installer->swapped.isEmpty());

    view->setProperty("sessionBusy", false); // as the window's sheet host sets it
    // The open sheet follows the change, with no need to reopen it or download again.
    EXPECT_TRUE(banner.actionButton().isEnabled());
    EXPECT_EQ(banner.detailLabels()[0]->text(),
              u"Aurelin 1.41.0 已下载并验证（签名、校验和都对）。点「重启并更新」会关掉并换成新版，几秒后自动重新打开。"_s);
    banner.actionButton().click();
    EXPECT_EQ(banner.flow()->step(), Step::restarting());
    EXPECT_EQ(scene.installer->swapped.size(), 1);
}

TEST(BuildNotesViewTest, EachStepHasItsOwnLook)
{
    AvailableBuild offer = describedBuild(45);
    AvailableBuild bare = publishedBuild(43);
    // Paired by index with the expected rows below, so a step added here needs its row at the same
    // position.
    const Step steps[] = {
        Step::idle(),
        Step::asking(),
        Step::upToDate(),
        Step::available(offer, {publishedBuild(45), bare}),
        Step::downloading(offer),
        Step::installable(offer, ScriptedInstaller::stagedBuild(45)),
        Step::ready(offer, u"/home/u/Downloads/Aurelin-v1.45.0-45/Aurelin-1.45.0-45.tar.gz"_s, u"磁盘满了"_s),
        Step::restarting(),
        Step::failed(u"网络不通"_s),
    };
    // Two skins with opposite appearances show that the colours follow the palette and are not
    // fixed.
    for (const auto& [skin, appearance] : {std::pair{Skin::indigo, Appearance::light}, std::pair{Skin::night, Appearance::dark}}) {
        const Palette p = Palette::of(skin, appearance);
        const LabelColors l = LabelColors::of(appearance);
        const QColor clear(Qt::transparent);
        struct Row {
            QString symbol;
            QString headline;
            QColor tint;
            QColor background;
            Action action;
            QStringList detail;
        };
        // Built anew for each palette, since the tints and backgrounds are that palette's colours.
        // Quiet steps use the secondary label colour on a transparent background, while offers and
        // the restart use the accent.
        const Row expected[] = {
            {u"clock"_s, u"准备查一下有没有新版"_s, l.secondary, clear, Action::none, {}},
            {u"clock"_s, u"正在查有没有新版…"_s, l.secondary, clear, Action::spinner, {}},
            {u"checkmark.circle"_s, u"已经是最新的了"_s, l.secondary, clear, Action::checkAgain, {}},
            {u"arrow.down.circle"_s, u"有新版：Aurelin 1.45.0"_s, p.accent, p.accentSoft, Action::download,
             {u"Aurelin 1.45.0"_s, u"修好了字幕跳动。"_s, u"Aurelin 1.43.0"_s}},
            {u"clock"_s, u"正在下载并验证 Aurelin 1.45.0…"_s, l.secondary, clear, Action::spinner, {}},
            {u"arrow.triangle.2.circlepath"_s, u"新版已就绪"_s, p.accent, p.accentSoft, Action::restart,
             {u"Aurelin 1.45.0 已下载并验证（签名、校验和都对）。点「重启并更新」会关掉并换成新版，几秒后自动重新打开。"_s}},
            {u"folder"_s, u"下好了，已经在文件管理器里指给你"_s, p.accent, p.accentSoft, Action::revealAgain,
             {u"没能自动安装：磁盘满了"_s,
              u"安装包已下载并校验过：Aurelin-1.45.0-45.tar.gz。解压后用里面的文件夹替换旧的安装文件夹就行。"_s}},
            {u"clock"_s, u"正在重启并更新…"_s, p.accent, p.accentSoft, Action::spinner, {}},
            {u"exclamationmark.triangle"_s, u"更新未完成"_s, p.negative, withOpacity(p.negative, 0.08), Action::checkAgain,
             {u"网络不通"_s}},
        };
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            SCOPED_TRACE(expected[i].headline.toStdString() + (skin == Skin::night ? " night" : " indigo"));
            // The false says that no session is running, which is why the installable row expects
            // the restart instruction and not the request to wait.
            const UpdateBanner::Presentation shown = UpdateBanner::presentation(steps[i], false, p, l);
            EXPECT_EQ(shown.symbol, expected[i].symbol);
            // A symbol name must also resolve to a drawing; a misspelt one would pass the
            // comparison if both sides shared the mistake.
            EXPECT_FALSE(Symbols::sourceFile(shown.symbol).isEmpty());
            EXPECT_EQ(shown.headline, expected[i].headline);
            EXPECT_EQ(shown.tint, expected[i].tint);
            EXPECT_EQ(shown.background, expected[i].background);
            EXPECT_EQ(shown.action, expected[i].action);
            // Only the wording of the details is gathered here; their colours are left out of this
            // comparison.
            QStringList texts;
            for (const UpdateBanner::DetailText& text : shown.detail) {
                texts.append(text.text);
            }
            EXPECT_EQ(texts, expected[i].detail);
        }
        // A ready step without a note gives the manual instruction alone.
        const auto noNote = UpdateBanner::presentation(Step::ready(offer, u"/x/p.tar.gz"_s, std::nullopt), false, p, l);
        // With the note "磁盘满了" the same step has two details, the reason and then the instruction.
        // Without it just the instruction remains, in the secondary colour.
        ASSERT_EQ(noNote.detail.size(), 1);
        EXPECT_EQ(noNote.detail[0].colour, l.secondary);
    }
    EXPECT_EQ(UpdateBanner::actionTitle(Action::checkAgain), u"再查一次"_s);
    EXPECT_EQ(UpdateBanner::actionTitle(Action::download), u"下载并更新"_s);
    EXPECT_EQ(UpdateBanner::actionTitle(Action::restart), u"重启并更新"_s);
    EXPECT_EQ(UpdateBanner::actionTitle(Action::revealAgain), u"再打开一次"_s);
}

TEST(BuildNotesViewTest, ScreenshotsOfTheAvailableAndFailedSteps)
{
    const QString folder = aurelin::testing::testArtefactsFolder();
    // mkpath also succeeds when the folder already exists, so repeated runs write into the same
    // place.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QList<BuildNote> notes = notesFromFile(threeNotes);
    for (const bool available : {true, false}) {
        // Declared before the window so that it is destroyed after it: the view inside the window
        // uses the scene's services.
        SheetScene scene;
        if (available) {
            scene.service->rows = {publishedBuild(41), publishedBuild(42)};
        } else {
            scene.service->listingFailure = UpdateService::Failure::query(u"网络不通"_s);
        }
        QWidget window;
        WindowPainter::apply(&window, Skin::indigo, Appearance::light);
        // The window owns the view as its Qt parent and deletes it, so there is no smart pointer
        // here. Build 40 is not among the notes, so the picture shows the first one marked.
        auto* view = new BuildNotesView(false, BuildInfo::withNotes(u"1.3.0"_s, u"40"_s, notes), scene.services(), {},
                                        &window);
        // The window takes the sheet's size, so the grabbed picture holds the sheet without a
        // margin or a cut edge.
        window.resize(view->size());
        window.show();
        QCoreApplication::processEvents();
        // Confirms the step before the picture is taken, so that a file's name matches what it
        // shows.
        EXPECT_EQ(view->banner().flow()->step().stepCase(), available ? Step::Case::available : Step::Case::failed);
        const QString name = available ? u"build-notes-available.png"_s : u"build-notes-failed.png"_s;
        // The pictures are written for people to look at. The test checks that saving works and
        // compares no pixels.
        EXPECT_TRUE(window.grab().save(QDir(folder).filePath(name))) << name.toStdString();
    }
}

} // namespace
