/*
 * Checks the sheet that lists the notes used as material: what its rows show, which buttons they
 * have, and how files and linked documents are imported. The tests put notes into the view model's
 * library, open the view on it and click child widgets found by object name. The results are then
 * read from both the library and the view, which has to follow each edit. File pickers, the
 * desktop's opener and the command line tool are replaced by scripted ones, while file reads and
 * commands finish later and have to be waited for.
 */
#include "views/materials/materials_view.h"

#include "app/sheets/sheet_host.h"
#include "app/toolbar/window_toolbar.h"
#include "records/date_formatter.h"
#include "session/core/translator_view_model.h"
#include "session/file_writes_landed.h"
#include "session/view_model_fixture.h"
#include "support/fake_lark_cli.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "views/design/empty_state.h"
#include "views/design/label_colors.h"
#include "views/design/sheet_chrome.h"
#include "views/design/skin_scope.h"
#include "views/design/window_painter.h"
#include "views/materials/material_reader.h"
#include "views/recording_url_opener.h"
#include "views/scripted_file_picker.h"
#include "window_scene.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

const QString larkLink = QStringLiteral("https://example.feishu.cn/docx/AbCd123");
// A fixed moment, from which pinnedSyncTime works out the stamp that a row should show.
constexpr Date syncedMoment{800'000'000};

// Without the last two arguments the note has never been synced and has no stored error, which is
// how the manual notes below are made.
MaterialNote makeNote(QString title, QString text, MaterialSource source, std::optional<Date> syncedAt = {},
                      std::optional<QString> syncError = {})
{
    MaterialNote note;
    note.id = QUuid::createUuid();
    note.title = std::move(title);
    note.text = std::move(text);
    note.source = std::move(source);
    note.syncedAt = syncedAt;
    note.syncError = std::move(syncError);
    note.updatedAt = Date{1};
    return note;
}

// The numeric date and the hours and minutes of zh_CN, read off the moment independently.
QString pinnedSyncTime(Date date)
{
    // The moment is turned from seconds into milliseconds and read in the machine's local time, so
    // the expected text holds in whatever zone the tests run.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(qint64(date.unixSeconds() * 1000));
    return local.toString(QStringLiteral("yyyy/M/d HH:mm"));
}

// Gives null when the row has no child of that name; the tests rely on this to check that a button
// is absent. Callers cast the result to the type that goes with the name.
QWidget* child(QWidget* row, const char* name)
{
    return row->findChild<QWidget*>(QString::fromLatin1(name));
}

// Holds one view model with its scripted helpers and at most one open view. A test first calls
// put() or opens the view empty; row() and status() need open() to have run.
class MaterialsViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The stamps in the rows depend on the default locale, so it is set before anything that
        // could format one is built.
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        vm = fixture.makeViewModel();
    }
    void TearDown() override
    {
        // The view was given references to the view model, the picker and the opener, so it goes
        // while they are still alive.
        view.reset();
        QLocale::setDefault(savedLocale);
    }

    MaterialsView& open()
    {
        // The last argument is what the view runs when it wants to close. Here it just counts, so
        // the view stays open after a click on Done.
        view = std::make_unique<MaterialsView>(*vm, picker, opener, [this] { ++closes; });
        view->show();
        // Lets the pending show and layout events run, so that sizes and visibility are settled
        // before a test reads them.
        QCoreApplication::processEvents();
        return *view;
    }
    void put(std::vector<MaterialNote> notes, std::vector<QUuid> used = {})
    {
        // Replaces the notes and the ticks in one edit. Leaving out the second argument unticks
        // everything.
        vm->editLibrary([&](PrompterLibrary& library) {
            library.notes = std::move(notes);
            library.enabledNoteIDs = std::move(used);
        });
    }
    [[nodiscard]] QString writeFile(const QString& name, const QByteArray& bytes) const
    {
        const QString path = fixture.temp.path(name);
        QFile out(path);
        // An EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }
    // Looked up again at each call, since a pointer kept by a test might not outlive an edit of
    // the library. An index past the end gives null.
    [[nodiscard]] QWidget* row(qsizetype index) const { return view->rows().value(index); }
    [[nodiscard]] QString status(qsizetype index) const
    {
        return static_cast<QLabel*>(child(row(index), "status"))->text();
    }

    // Initialized with the default locale before SetUp changes it, so TearDown can put it back for
    // the tests that follow.
    QLocale savedLocale;
    ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    ScriptedFilePicker picker;
    RecordingUrlOpener opener;
    int closes = 0;
    std::unique_ptr<MaterialsView> view;
};

TEST_F(MaterialsViewTest, AnEmptyLibraryShowsTheEmptyStateAndACentredNote)
{
    MaterialsView& sheet = open();
    EXPECT_EQ(sheet.size(), QSize(640, 620));
    EXPECT_EQ(sheet.chrome().titleLabel().text(), QStringLiteral("助答资料"));
    EXPECT_EQ(sheet.chrome().subtitleLabel()->text(),
              QStringLiteral("勾选的文档会作为事实来源。内容在原文档里改，这里点刷新取最新。"));
    // Has to hold before the content is read through the pointer.
    ASSERT_NE(sheet.emptyState(), nullptr);
    EXPECT_TRUE(sheet.emptyState()->isVisible());
    EXPECT_EQ(sheet.emptyState()->content().title, QStringLiteral("还没有关联任何资料"));
    EXPECT_EQ(sheet.emptyState()->content().symbol, QStringLiteral("doc.text.magnifyingglass"));
    EXPECT_EQ(sheet.findChild<QPushButton*>(QStringLiteral("emptyLark"))->text(), QStringLiteral("关联飞书文档"));
    EXPECT_EQ(sheet.findChild<QPushButton*>(QStringLiteral("emptyFile"))->text(), QStringLiteral("关联本地文件"));
    // The empty state offers both ways to add a note itself, so the footer does not repeat them.
    EXPECT_FALSE(sheet.footerButtons().isVisible());
    // The alignment is a set of flags; testing one bit leaves the vertical part free.
    EXPECT_TRUE(sheet.footerNote().alignment() & Qt::AlignHCenter);
    EXPECT_EQ(sheet.footerNote().text(), QStringLiteral("资料只在助答生成回应时发送给 OpenAI；密码、验证码不要放进去。"));

    sheet.chrome().doneButton().click();
    EXPECT_EQ(closes, 1);

    // The view is not opened again: the edit alone has to swap the empty state for the list and
    // move the footer note to the right.
    put({makeNote(QStringLiteral("简历"), QStringLiteral("正文"), MaterialSource::manual())});
    EXPECT_EQ(sheet.emptyState(), nullptr);
    EXPECT_TRUE(sheet.footerButtons().isVisible());
    EXPECT_TRUE(sheet.footerNote().alignment() & Qt::AlignRight);
}

TEST_F(MaterialsViewTest, RowsShowTitleStatusLightAndTheirButtons)
{
    // The palette that the warnings in the rows, and the light at the end, are compared with.
    const Palette palette = Palette::of(Skin::indigo, Appearance::light);
    struct Case {
        const char* name;
        MaterialNote note;
        QString title;
        QString status;
        MaterialNote::Health health;
        bool open;
        bool refresh;
    };
    const QString stamp = pinnedSyncTime(syncedMoment);
    // The blank note holds a space, a line break and a full-width space, which together still
    // count as empty. A stored error replaces the usual status although there are text and a sync
    // time. An empty title is shown as "未命名". Manual notes have no original, so they offer neither
    // open nor refresh.
    const Case cases[] = {
        {"manual with text", makeNote(QStringLiteral("手写"), QStringLiteral("正文"), MaterialSource::manual()),
         QStringLiteral("手写"), QStringLiteral("手动"), MaterialNote::Health::usable, false, false},
        {"manual, blank", makeNote(QStringLiteral("空白"), QStringLiteral(" \n　"), MaterialSource::manual()),
         QStringLiteral("空白"), QStringLiteral("手动 · 内容为空"), MaterialNote::Health::empty, false, false},
        {"stored error, whatever the sync time",
         makeNote(QStringLiteral("周报"), QStringLiteral("旧"), MaterialSource::lark(larkLink), syncedMoment,
                  QStringLiteral("飞书文档读取失败：token expired")),
         QStringLiteral("周报"), QStringLiteral("飞书文档读取失败：token expired"), MaterialNote::Health::failed, true, true},
        {"text without a sync time", makeNote(QString(), QStringLiteral("正文"), MaterialSource::file(QStringLiteral("/tmp/a.pdf"))),
         QStringLiteral("未命名"), QStringLiteral("本地文件"), MaterialNote::Health::usable, true, true},
        {"synced", makeNote(QStringLiteral("背景"), QStringLiteral("正文"), MaterialSource::file(QStringLiteral("/tmp/b.md")), syncedMoment),
         QStringLiteral("背景"), QStringLiteral("本地文件 · ") + stamp + QStringLiteral(" 取得"), MaterialNote::Health::usable,
         true, true},
    };
    std::vector<MaterialNote> notes;
    for (const Case& c : cases) {
        notes.push_back(c.note);
    }
    // Ticks the first note alone, which is why the check box is compared with i == 0 below.
    put(notes, {notes[0].id});
    open();
    // Stops the test before the loop would look up rows that are not there.
    ASSERT_EQ(view->rows().size(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        const Case& c = cases[i];
        QWidget* r = row(i);
        EXPECT_EQ(static_cast<QLabel*>(child(r, "title"))->text(), c.title) << c.name;
        EXPECT_EQ(status(i), c.status) << c.name;
        EXPECT_EQ(child(r, "light")->toolTip(), MaterialNote::helpText(c.health)) << c.name;
        // Both an empty and a failed note get the warning colour; a usable one stays in the
        // secondary text colour.
        const QColor expected = c.health == MaterialNote::Health::usable ? labelColors(r).secondary : palette.warning;
        EXPECT_EQ(child(r, "status")->palette().color(QPalette::WindowText), expected) << c.name;
        EXPECT_EQ(child(r, "open") != nullptr, c.open) << c.name;
        EXPECT_EQ(child(r, "refresh") != nullptr, c.refresh) << c.name;
        ASSERT_NE(child(r, "remove"), nullptr);
        EXPECT_EQ(child(r, "remove")->toolTip(), QStringLiteral("移除这份资料"));
        EXPECT_EQ(static_cast<QCheckBox*>(child(r, "use"))->isChecked(), i == 0) << c.name;
    }
    EXPECT_EQ(MaterialNote::helpText(MaterialNote::Health::usable), QStringLiteral("可以使用"));
    EXPECT_EQ(MaterialNote::helpText(MaterialNote::Health::empty), QStringLiteral("读到的内容是空的"));
    EXPECT_EQ(MaterialNote::helpText(MaterialNote::Health::failed), QStringLiteral("读取失败"));
    // The light's own colour, as drawn.
    const QImage light = child(row(2), "light")->grab().toImage();
    // Row 2 is the note with the stored error. Its status text has the warning colour, but its
    // light has the negative one, so the two are checked apart. The middle of the picture is taken
    // because the edge of a drawn shape can be blended with the background.
    EXPECT_EQ(light.pixelColor(light.width() / 2, light.height() / 2).rgb(), palette.negative.rgb());
}

TEST_F(MaterialsViewTest, OnlyTheRefreshingRowShowsTheBusyIndicatorAndStaysUsable)
{
    const MaterialNote a = makeNote(QStringLiteral("a"), QStringLiteral("1"), MaterialSource::lark(larkLink));
    const MaterialNote b = makeNote(QStringLiteral("b"), QStringLiteral("2"), MaterialSource::file(QStringLiteral("/tmp/b.md")));
    put({a, b}, {a.id, b.id});
    open();
    // The state is set by hand and no refresh is started, so the busy row cannot finish while it
    // is being checked.
    vm->setRefreshingNoteIDs(QSet<QUuid>{a.id});
    EXPECT_EQ(child(row(0), "refresh"), nullptr);
    ASSERT_NE(child(row(0), "busy"), nullptr);
    EXPECT_EQ(child(row(0), "busy")->width(), 22);
    EXPECT_NE(child(row(1), "refresh"), nullptr);
    EXPECT_EQ(child(row(1), "busy"), nullptr);

    // Unticks the row while it is busy, which has to work as for any other row.
    static_cast<QCheckBox*>(child(row(0), "use"))->click();
    EXPECT_EQ(vm->library().enabledNoteIDs, std::vector<QUuid>{b.id});
    // Saving goes on after the click has returned, so the test waits for the writes before it
    // looks for the file.
    ASSERT_TRUE(aurelin::testing::fileWritesLanded(*vm));
    EXPECT_TRUE(QFile::exists(fixture.supportPath(QStringLiteral("prompter.json"))));
    static_cast<QCheckBox*>(child(row(0), "use"))->click();
    // Ticking again appends the id, so a now comes after b although its row is still the first.
    EXPECT_EQ(vm->library().enabledNoteIDs, (std::vector<QUuid>{b.id, a.id}));
    // Removing also works on the busy row, and takes the note out of both the library and the
    // list.
    static_cast<QToolButton*>(child(row(0), "remove"))->click();
    ASSERT_EQ(vm->library().notes.size(), 1u);
    EXPECT_EQ(vm->library().notes[0].id, b.id);
    EXPECT_EQ(view->rows().size(), 1);
}

TEST_F(MaterialsViewTest, TheRefreshButtonReadsAFileNoteAgain)
{
    const QString path = writeFile(QStringLiteral("notes.md"), "新版");
    // The stored text differs from the file's, so seeing the new text proves that the file was
    // read.
    put({makeNote(QStringLiteral("notes"), QStringLiteral("旧版"), MaterialSource::file(path))});
    open();
    // Built before the refresh, from the note with the old text, so that the last check can show
    // it does not follow the library.
    const MaterialReader reader(vm->library().notes[0], opener, [] {});
    static_cast<QToolButton*>(child(row(0), "refresh"))->click();
    // The file is read away from the window's thread.
    ASSERT_TRUE(waitUntil([&] { return vm->library().notes[0].text == QStringLiteral("新版"); }));
    // The id has to be gone from the refreshing set by the time the new text can be seen, or the
    // row would go on looking busy.
    EXPECT_TRUE(vm->refreshingNoteIDs().isEmpty());
    EXPECT_EQ(reader.textView().toPlainText(), QStringLiteral("旧版")) << "the reader shows the note as it opened";
}

// Only plain web links and readable documents by absolute path are handed to the desktop.
TEST_F(MaterialsViewTest, OnlySafeSourcesOpen)
{
    // A source without a URL here must have no open button at all, rather than one that does
    // nothing.
    struct Case {
        MaterialSource source;
        std::optional<QUrl> opens;
    };
    // Links are refused for a scheme that is not a web one or for having none. Files are refused
    // for a suffix that is not a document's or for a relative path. The last file is accepted with
    // its suffix in capitals and without a check that it exists.
    const Case cases[] = {
        {MaterialSource::lark(QStringLiteral("file:///usr/bin/xterm")), std::nullopt},
        {MaterialSource::lark(QStringLiteral("javascript:alert(1)")), std::nullopt},
        {MaterialSource::lark(QStringLiteral("-rf")), std::nullopt},
        {MaterialSource::file(QStringLiteral("/usr/share/applications/x.desktop")), std::nullopt},
        {MaterialSource::file(QStringLiteral("relative/a.pdf")), std::nullopt},
        {MaterialSource::manual(), std::nullopt},
        {MaterialSource::lark(larkLink), QUrl(larkLink)},
        {MaterialSource::file(QStringLiteral("/gone/简历.PDF")), QUrl::fromLocalFile(QStringLiteral("/gone/简历.PDF"))},
    };
    std::vector<MaterialNote> notes;
    for (const Case& c : cases) {
        notes.push_back(makeNote(QStringLiteral("x"), QStringLiteral("正文"), c.source));
    }
    put(notes);
    open();
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        const Case& c = cases[i];
        auto* button = static_cast<QToolButton*>(child(row(i), "open"));
        EXPECT_EQ(button != nullptr, c.opens.has_value()) << i;
        // The reader has its own open button, which has to follow the same rule as the row.
        MaterialReader reader(notes[std::size_t(i)], opener, [] {});
        EXPECT_EQ(reader.openButton() != nullptr, c.opens.has_value()) << i;
        if (button) {
            EXPECT_EQ(button->toolTip(), QStringLiteral("打开原文"));
            // The opener is shared by all the cases, so what an earlier one opened is dropped
            // first.
            opener.opened.clear();
            button->click();
            reader.openButton()->click();
            // One URL comes from the row and one from the reader, so the same address is expected
            // twice.
            EXPECT_EQ(opener.opened, (QList<QUrl>{*c.opens, *c.opens})) << i;
        }
    }
}

TEST_F(MaterialsViewTest, TheFileImportAddsTheChosenFileOrShowsWhyNot)
{
    // The name has two dots, to show that the title loses just the last suffix: "背景.v2.md" becomes
    // "背景.v2".
    const QString good = writeFile(QStringLiteral("背景.v2.md"), "# 背景");
    // With one note in the library the footer buttons are shown, and the import is started from
    // there.
    put({makeNote(QStringLiteral("早先"), QStringLiteral("正文"), MaterialSource::manual())});
    open();

    // The picker gives these in turn: the first click is cancelled, the second gets a readable
    // file, the third a path where no file is.
    picker.answers = {std::nullopt, good, fixture.temp.path(QStringLiteral("missing.pdf"))};
    auto* file = view->findChild<QToolButton*>(QStringLiteral("footerFile"));
    file->click(); // cancelled
    EXPECT_EQ(vm->library().notes.size(), 1u);
    ASSERT_EQ(picker.openRequests.size(), 1u);
    // Patterns in capitals are asked for as well, because file names can be matched with regard to
    // case.
    const QString filter = picker.openRequests[0].filters.join(u';');
    for (const char* pattern : {"*.md", "*.markdown", "*.txt", "*.pdf", "*.docx", "*.doc", "*.PDF", "*.DOCX"}) {
        EXPECT_TRUE(filter.contains(QString::fromLatin1(pattern))) << pattern;
    }

    file->click();
    // The file is read away from the window's thread; the note comes once it is.
    ASSERT_TRUE(waitUntil([&] { return vm->library().notes.size() == 2u; }));
    // Refers into the library's vector, so it is used just until the next import.
    const MaterialNote& added = vm->library().notes[1];
    EXPECT_EQ(added.title, QStringLiteral("背景.v2"));
    EXPECT_EQ(added.source, MaterialSource::file(good));
    // An imported note is put to use at once, after the ones already ticked.
    EXPECT_EQ(vm->library().enabledNoteIDs.back(), added.id);
    EXPECT_TRUE(static_cast<QCheckBox*>(child(row(1), "use"))->isChecked());

    // The path has a supported suffix but no file behind it, so the failure comes from reading and
    // not from the choice. The library must stay as it was.
    file->click();
    ASSERT_TRUE(waitUntil([&] { return view->failureAlert() != nullptr; }));
    EXPECT_EQ(vm->library().notes.size(), 2u);
    EXPECT_EQ(view->failureAlert()->windowTitle(), QStringLiteral("添加失败"));
    EXPECT_EQ(view->importError(), QStringLiteral("读不出「missing.pdf」。支持纯文本、Markdown、PDF、Word（.docx / .doc）。"));
    EXPECT_EQ(view->failureAlert()->text(), *view->importError());
}

TEST_F(MaterialsViewTest, TheLarkPromptAddsTheTrimmedLinkOrShowsTheFailure)
{
    if (const auto fixed = FakeLarkCli::installedAtFixedPlace()) {
        GTEST_SKIP() << fixed->toStdString() << " is installed on this machine and would be found first";
    }
    FakeLarkCli lark;
    // The script installed next prints this answer, and its markdown field is what should end up
    // as the text of the note.
    lark.setOutput(R"({"data":{"markdown":"# 周报"}})");
    lark.install(R"(cat "$HOME/out.json")");
    open();

    const auto prompt = [&] {
        view->findChild<QPushButton*>(QStringLiteral("emptyLark"))->click();
        EXPECT_NE(view->larkPrompt(), nullptr);
        return view->larkPrompt();
    };
    QDialog* dialog = prompt();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("关联飞书文档"));
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("larkURL"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("粘贴文档链接"));
    // A link of blanks closes the prompt without running the command or clearing the field.
    field->setText(QStringLiteral("   "));
    dialog->findChild<QPushButton*>(QStringLiteral("add"))->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->askingForLarkURL());
    EXPECT_EQ(view->larkURL(), QStringLiteral("   ")) << "the field keeps what was typed";
    EXPECT_FALSE(lark.ran());

    // Opening the prompt again brings back what was typed, so a user can go on from there. The
    // field is looked up anew because it belongs to the new dialog.
    dialog = prompt();
    field = dialog->findChild<QLineEdit*>(QStringLiteral("larkURL"));
    EXPECT_EQ(field->text(), QStringLiteral("   "));
    // The blanks and the tab around the link have to be gone from both the stored source and the
    // argument of the command.
    field->setText(QStringLiteral(" \t") + larkLink + QStringLiteral("  "));
    dialog->findChild<QPushButton*>(QStringLiteral("add"))->click();
    // The kept text is cleared as soon as the link is accepted, before the command has finished.
    EXPECT_EQ(view->larkURL(), QString());
    ASSERT_TRUE(waitUntil([&] { return !vm->library().notes.empty(); }));
    const MaterialNote& added = vm->library().notes[0];
    EXPECT_EQ(added.title, QStringLiteral("飞书文档"));
    EXPECT_EQ(added.text, QStringLiteral("# 周报"));
    EXPECT_EQ(added.source, MaterialSource::lark(larkLink));
    // The link is the fourth argument that the script noted.
    EXPECT_EQ(lark.noted("args.txt")[3], larkLink);

    // Cancelling closes the prompt and keeps the text.
    dialog = prompt();
    dialog->findChild<QLineEdit*>(QStringLiteral("larkURL"))->setText(QStringLiteral("草稿"));
    dialog->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->askingForLarkURL());
    EXPECT_EQ(view->larkURL(), QStringLiteral("草稿"));

    // Replaces the script with one that fails. What it writes to standard error should come back
    // as the end of the message.
    lark.install(R"(echo 'no permission' >&2; exit 1)");
    dialog = prompt();
    dialog->findChild<QLineEdit*>(QStringLiteral("larkURL"))->setText(larkLink);
    dialog->findChild<QPushButton*>(QStringLiteral("add"))->click();
    ASSERT_TRUE(waitUntil([&] { return view->importError().has_value(); }));
    EXPECT_EQ(view->importError(), QStringLiteral("飞书文档读取失败：no permission"));
    QMessageBox* alert = view->failureAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("添加失败"));
    // Guards the index below, and shows that the alert leaves nothing to choose.
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons()[0]->text(), QStringLiteral("好"));
    // Dismissing the alert also clears the stored error, so it is not shown a second time.
    alert->buttons()[0]->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->importError());
    // The note from the successful import is still the one there is; the failed one added nothing.
    EXPECT_EQ(vm->library().notes.size(), 1u);
}

TEST_F(MaterialsViewTest, TheToolbarOpensTheSheet)
{
    // Brings its own window and view model; those of the fixture are not used here.
    WindowScene scene;
    scene.showAndSettle();
    ASSERT_TRUE(scene.window->sheets().isAvailable(Sheet::materials));
    QAction* materials = scene.window->toolbar().action(ToolbarItem::Id::materials);
    ASSERT_NE(materials, nullptr);
    // Clicks the button that the toolbar made for the action, so the path from the toolbar to the
    // sheet is covered too.
    qobject_cast<QToolButton*>(scene.window->toolbar().widgetForAction(materials))->click();
    ASSERT_EQ(scene.window->sheets().openSheet(), Sheet::materials);
    auto* sheet = scene.window->sheets().dialog()->findChild<MaterialsView*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->size(), QSize(640, 620));
    // Here Done has to reach the window's sheet host and the state behind it, where the other
    // tests just count a call. The sheet pointer is not used afterwards, as closing may delete it.
    sheet->chrome().doneButton().click();
    EXPECT_EQ(scene.window->sheets().openSheet(), std::nullopt);
    EXPECT_FALSE(scene.state().showMaterials());
}

using MaterialsViewPictures = MaterialsViewTest;

// Draws the sheet and the reader into picture files for a person to look at. The test fails if a
// picture cannot be saved, but does not compare it with anything. The alias gives the pictures a
// suite name of their own, so they can be filtered apart from the checks.
TEST_F(MaterialsViewPictures, Screenshots)
{
    const QString folder = aurelin::testing::testArtefactsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    // One usable, one blank and one failed note, so that one picture shows the three states of the
    // light.
    const std::vector<MaterialNote> notes{
        makeNote(QStringLiteral("简历"), QStringLiteral("十年软件开发经验。"), MaterialSource::file(QStringLiteral("/home/me/简历.pdf")),
                 syncedMoment),
        makeNote(QStringLiteral("项目背景"), QStringLiteral("  "), MaterialSource::lark(larkLink), syncedMoment),
        makeNote(QStringLiteral("周报"), QStringLiteral("旧"), MaterialSource::lark(larkLink), syncedMoment,
                 QStringLiteral("飞书文档读取失败：token expired")),
    };
    put(notes, {notes[0].id, notes[2].id});
    for (const Skin skin : {Skin::indigo, Skin::night}) {
        // Lives for one round of the loop and takes its children with it.
        QWidget sheetWindow;
        WindowPainter::apply(&sheetWindow, skin, Appearance::light);
        auto* layout = new QVBoxLayout(&sheetWindow);
        layout->setContentsMargins(0, 0, 0, 0);
        // Adding the view to the layout makes it a child of the window, which then deletes it.
        layout->addWidget(new MaterialsView(*vm, picker, opener, [] {}));
        sheetWindow.show();
        // Without this the picture could be taken before the layout has placed the view.
        QCoreApplication::processEvents();
        // The skin is part of the name, so the second round does not overwrite the first.
        EXPECT_TRUE(sheetWindow.grab().save(QDir(folder).filePath(QStringLiteral("materials-%1.png").arg(toRaw(skin)))));

        QWidget readerWindow;
        WindowPainter::apply(&readerWindow, skin, Appearance::light);
        auto* readerLayout = new QVBoxLayout(&readerWindow);
        readerLayout->setContentsMargins(0, 0, 0, 0);
        // Shows the usable note, the one of the three with text worth reading.
        readerLayout->addWidget(new MaterialReader(notes[0], opener, [] {}));
        readerWindow.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(
            readerWindow.grab().save(QDir(folder).filePath(QStringLiteral("material-reader-%1.png").arg(toRaw(skin)))));
    }
}

} // namespace
