/*
 * Drives the sheet for adding material through drops, clicks, keys and direct calls, with its
 * surroundings replaced by the fixture. File imports take their answers from a scripted queue,
 * link fetches wait for a trigger, and the picker hands out prepared choices. The callbacks given
 * to the guide record what reached them in `fileCalls`, `links` and `closes`, and the tests
 * compare these with the state of the sheet. Answers have to be queued before an import runs, and
 * a failure set before the trigger fires.
 */
#include "views/materials/import_guide.h"

#include "records/material_import.h"
#include "support/trigger.h"
#include "support/wait.h"
#include "views/design/sheet_chrome.h"
#include "views/scripted_file_picker.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <deque>
#include <stdexcept>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

// A Lark import that waits for the test and then succeeds or throws.
QCoro::Task<void> fetchUntil(Trigger release, std::shared_ptr<std::optional<std::string>> failure)
{
    // The arguments are taken by value, so the coroutine keeps its own while it is suspended and
    // does not depend on the guide still being there.
    co_await release;
    // Read after the wait and through the shared pointer, so a test can still change the outcome
    // while the fetch is under way.
    if (*failure) {
        // As the reader fails: an application error with its own Chinese words.
        throw MaterialImport::Failure::larkFailed(QString::fromStdString(**failure));
    }
}

// Runs the queued calls, then deletes what asked to be deleted later.
QMimeData* mimeWith(const QList<QUrl>& urls)
{
    // The caller owns the result. Drag and drop events only point to their data, so it has to
    // outlive the events made from it.
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

// Owns the guide and all that its callbacks touch. The callbacks capture `this`, so the guide must
// go before the members do; TearDown sees to that, as it runs before the fixture is destroyed.
class ImportGuideTest : public ::testing::Test {
protected:
    ImportGuide& open()
    {
        guide = new ImportGuide(
            [this](QStringList paths) { return importFiles(std::move(paths)); },
            [this](QString link) {
                // Noted before the fetch is made, so `links` counts the fetches started, whether
                // or not they have ended.
                links << link;
                return fetchUntil(release, failure);
            },
            picker,
            [this] {
                ++closes;
                // The host deletes the sheet once it has closed.
                if (guide && deleteOnClose) {
                    // Deletion is put off to the event loop because this callback can run inside
                    // one of the guide's own methods, which still has to return.
                    guide->deleteLater();
                }
            });
        guide->show();
        QCoreApplication::processEvents();
        return *guide;
    }
    // Once a close has deleted the guide, the QPointer is null and this delete does nothing.
    void TearDown() override { delete guide.data(); }

    // The opener's import: notes the call and gives the next scripted answer at once.
    QCoro::Task<bool> importFiles(QStringList paths)
    {
        fileCalls.push_back(paths);
        // With nothing scripted the answer is false, the same as a file that gives no note.
        if (answers.empty()) {
            co_return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        co_return answer;
    }

    void drop(const QList<QUrl>& urls)
    {
        std::unique_ptr<QMimeData> mime(mimeWith(urls));
        QWidget& zone = guide->dropZone();
        // The enter event comes before the drop, as in a real drag, so the zone goes through its
        // targeted state first.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&zone, &enter);
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&zone, &dropped);
        EXPECT_TRUE(dropped.isAccepted());
    }

    // Turns null when the guide is destroyed, by whatever route, which is how tests see that it
    // has gone.
    QPointer<ImportGuide> guide;
    ScriptedFilePicker picker;
    std::vector<QStringList> fileCalls;
    std::deque<bool> answers;
    QStringList links;
    Trigger release;
    std::shared_ptr<std::optional<std::string>> failure = std::make_shared<std::optional<std::string>>();
    int closes = 0;
    // When false, a close is only counted and the guide lives on until TearDown.
    bool deleteOnClose = true;
};

TEST(ImportGuideRules, TheDropZoneAndTheFetchButtonFollowTheirState)
{
    EXPECT_EQ(ImportGuide::dropZoneLook(false),
              (ImportGuide::DropZoneLook{false, QStringLiteral("把文件拖进来，或点击选择"), 0.45, false}));
    EXPECT_EQ(ImportGuide::dropZoneLook(true), (ImportGuide::DropZoneLook{true, QStringLiteral("松手导入"), 0.9, true}));
    EXPECT_EQ(ImportGuide::larkButtonTitle(false), QStringLiteral("取回"));
    EXPECT_EQ(ImportGuide::larkButtonTitle(true), QStringLiteral("取回中…"));

    struct Case {
        bool busy;
        QString link;
        bool enabled;
    };
    // Being busy and having a blank link each turn the button off, so a good link during a fetch
    // still gives false.
    const Case cases[] = {
        {false, QString(), false},
        {false, QStringLiteral(" \t  "), false},
        {false, QStringLiteral("  https://a.feishu.cn/x "), true},
        // Only spaces and tabs count as blank here; a line break alone is left to the fetch,
        // which trims it and starts nothing.
        {false, QStringLiteral("\n"), true},
        {true, QStringLiteral("https://a.feishu.cn/x"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImportGuide::larkButtonEnabled(c.busy, c.link), c.enabled) << c.link.toStdString() << c.busy;
    }
}

TEST_F(ImportGuideTest, AtRestItShowsItsTextsAndDoneClosesWithoutImporting)
{
    ImportGuide& sheet = open();
    EXPECT_EQ(sheet.size(), QSize(560, 560));
    EXPECT_EQ(sheet.chrome().titleLabel().text(), QStringLiteral("添加资料"));
    EXPECT_EQ(sheet.chrome().subtitleLabel()->text(), QStringLiteral("助答照着这些回答问题——写得越真，答得越像你。"));
    EXPECT_TRUE(sheet.chrome().doneEnabled());
    EXPECT_EQ(sheet.dropTitle().text(), QStringLiteral("把文件拖进来，或点击选择"));
    EXPECT_EQ(sheet.larkField().placeholderText(), QStringLiteral("或粘贴飞书文档链接（需本机已登录 lark-cli）"));
    EXPECT_EQ(sheet.larkButton().text(), QStringLiteral("取回"));
    EXPECT_FALSE(sheet.larkButton().isEnabled());
    EXPECT_FALSE(sheet.errorLine().isVisible());
    QStringList titles;
    // findChildren goes through children in the order they were added, so the expected lists fix
    // the order of the guide's sections as well as their words.
    for (QLabel* title : sheet.findChildren<QLabel*>(QStringLiteral("guideTitle"))) {
        titles << title->text();
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("什么值得放"), QStringLiteral("导入后会弹出全文"), QStringLiteral("隐私")}));
    QStringList details;
    for (QLabel* detail : sheet.findChildren<QLabel*>(QStringLiteral("guideDetail"))) {
        details << detail->text();
    }
    EXPECT_EQ(details, (QStringList{QStringLiteral("简历与职历、项目背景、这次要办的事（契約番号、要问的问题）。"),
                                    QStringLiteral("看一眼抽出的文字对不对——PDF 有时只抽得出一部分。"),
                                    QStringLiteral("资料只在生成回答时发送给 OpenAI；密码、验证码不要放进来。")}));

    sheet.chrome().doneButton().click();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(fileCalls.empty());
    EXPECT_TRUE(links.isEmpty());
}

TEST_F(ImportGuideTest, ADragOfFilesLightsTheZoneAndLeavingRestoresIt)
{
    ImportGuide& sheet = open();
    QWidget& zone = sheet.dropZone();
    // Taken before any drag, to be compared with the lit zone and again with the zone after the
    // drag has left.
    const QImage resting = zone.grab().toImage();

    // This data does carry a URL, but not that of a local file, so having URLs is not enough to
    // light the zone.
    std::unique_ptr<QMimeData> web(mimeWith({QUrl(QStringLiteral("https://example.com/a.pdf"))}));
    QDragEnterEvent webEnter(QPoint(5, 5), Qt::CopyAction, web.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&zone, &webEnter);
    EXPECT_FALSE(webEnter.isAccepted());
    EXPECT_FALSE(sheet.dropTargeted());

    std::unique_ptr<QMimeData> files(mimeWith({QUrl::fromLocalFile(QStringLiteral("/tmp/a.md"))}));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&zone, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(sheet.dropTargeted());
    EXPECT_EQ(sheet.dropTitle().text(), QStringLiteral("松手导入"));
    EXPECT_NE(zone.grab().toImage(), resting) << "the ground, border and icon change";

    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&zone, &leave);
    EXPECT_FALSE(sheet.dropTargeted());
    EXPECT_EQ(sheet.dropTitle().text(), QStringLiteral("把文件拖进来，或点击选择"));
    EXPECT_EQ(zone.grab().toImage(), resting);
}

TEST_F(ImportGuideTest, DroppedFilesAreImportedOneByOneAndTheFirstNoteClosesTheGuide)
{
    open();
    // All three files give a note although the first is enough to close, so the count of one below
    // also shows that later notes do not close again.
    answers = {true, true, true};
    // Four URLs lead to three imports: the web address is passed over and the files around it keep
    // their order.
    drop({QUrl::fromLocalFile(QStringLiteral("/f/a.md")), QUrl(QStringLiteral("https://example.com/x")),
          QUrl::fromLocalFile(QStringLiteral("/f/b.pdf")), QUrl::fromLocalFile(QStringLiteral("/f/c.txt"))});
    EXPECT_TRUE(fileCalls.empty()) << "each file waits for a turn of its own";
    settle();
    ASSERT_EQ(fileCalls.size(), 3u);
    EXPECT_EQ(fileCalls[0], QStringList{QStringLiteral("/f/a.md")});
    EXPECT_EQ(fileCalls[1], QStringList{QStringLiteral("/f/b.pdf")});
    EXPECT_EQ(fileCalls[2], QStringList{QStringLiteral("/f/c.txt")});
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(guide.isNull());
}

TEST_F(ImportGuideTest, AFileThatGivesNoNoteLeavesTheGuideOpen)
{
    ImportGuide& sheet = open();
    answers = {false};
    drop({QUrl::fromLocalFile(QStringLiteral("/f/a.xyz"))});
    runQueuedCalls();
    ASSERT_EQ(fileCalls.size(), 1u);
    // A false answer is no error to the guide: it stays open and leaves its error line hidden.
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(sheet.errorLine().isVisible());
}

TEST_F(ImportGuideTest, ThePanelOffersTheReadableKindsAndImportsThePickedFilesInOrder)
{
    ImportGuide& sheet = open();
    // One entry for each pick below: cancelled, two files, one file. Only two import answers are
    // needed, as a cancelled panel never gets as far as the import.
    picker.multipleAnswers = {std::nullopt, QStringList{QStringLiteral("/f/b.pdf"), QStringLiteral("/f/a.md")},
                              QStringList{QStringLiteral("/f/c.xyz")}};
    answers = {false, true};

    sheet.pick(); // cancelled
    EXPECT_TRUE(fileCalls.empty());
    ASSERT_EQ(picker.multipleOpenRequests.size(), 1u);
    EXPECT_TRUE(picker.openRequests.empty()) << "the panel allows several files";
    // The filters are joined into one string, so it does not matter how the extensions are spread
    // over them.
    const QString filter = picker.multipleOpenRequests[0].filters.join(u';');
    for (const char* extension : {"*.md", "*.markdown", "*.txt", "*.pdf", "*.docx", "*.doc"}) {
        EXPECT_TRUE(filter.contains(QLatin1String(extension))) << extension;
    }
    EXPECT_FALSE(filter.contains(QLatin1String("*.rtf")));

    deleteOnClose = false;
    QTest::mouseClick(&sheet.dropZone(), Qt::LeftButton);
    ASSERT_EQ(fileCalls.size(), 1u);
    // Files picked together go to the import in one call, in the order of the panel's answer,
    // while dropped files get a call each.
    EXPECT_EQ(fileCalls[0], (QStringList{QStringLiteral("/f/b.pdf"), QStringLiteral("/f/a.md")}));
    EXPECT_EQ(closes, 0) << "no note came of them";

    sheet.pick();
    EXPECT_EQ(closes, 1);
}

TEST_F(ImportGuideTest, ALinkIsFetchedTrimmedOnceAtATimeAndSuccessCloses)
{
    ImportGuide& sheet = open();
    const QString pasted = QStringLiteral("  https://a.feishu.cn/docx/1 \n");
    sheet.larkField().setText(pasted);
    EXPECT_TRUE(sheet.larkButton().isEnabled());
    sheet.larkButton().click();
    // The import receives the link without its spaces and line break, while the field goes on
    // showing exactly what was pasted.
    EXPECT_EQ(links, QStringList{QStringLiteral("https://a.feishu.cn/docx/1")});
    EXPECT_EQ(sheet.larkField().text(), pasted);
    EXPECT_TRUE(sheet.larkBusy());
    EXPECT_EQ(sheet.larkButton().text(), QStringLiteral("取回中…"));
    EXPECT_FALSE(sheet.larkButton().isEnabled());
    EXPECT_TRUE(sheet.larkField().isEnabled()) << "the field stays editable";

    QTest::keyClick(&sheet.larkField(), Qt::Key_Return);
    EXPECT_EQ(links.size(), 1) << "Return starts no second fetch";
    EXPECT_EQ(closes, 0) << "Return in the field is not the done button";

    release.fire();
    // The close is expected by the time `fire` returns, with no turn of the event loop in between.
    EXPECT_EQ(closes, 1);
}

TEST_F(ImportGuideTest, AFailedFetchShowsItsMessageUntilTheNextFetchStarts)
{
    deleteOnClose = false;
    ImportGuide& sheet = open();
    *failure = "not found";
    sheet.larkField().setText(QStringLiteral("https://a.feishu.cn/docx/1"));
    QTest::keyClick(&sheet.larkField(), Qt::Key_Return);
    ASSERT_EQ(links.size(), 1);
    release.fire();
    EXPECT_FALSE(sheet.larkBusy());
    // The first part comes from the application error thrown by the fetch, and "not found" is the
    // detail it was given.
    EXPECT_EQ(sheet.larkError(), QStringLiteral("飞书文档读取失败：not found"));
    EXPECT_EQ(sheet.errorLine().text(), QStringLiteral("飞书文档读取失败：not found"));
    EXPECT_FALSE(sheet.errorLine().isHidden());
    // The link survives the failure, so the second click can try it again without typing.
    EXPECT_EQ(sheet.larkField().text(), QStringLiteral("https://a.feishu.cn/docx/1"));
    EXPECT_EQ(sheet.larkButton().text(), QStringLiteral("取回"));
    EXPECT_EQ(closes, 0);

    // The first trigger has already fired, so the next fetch needs a new one to wait on. It has to
    // be in place before the click, because the callback hands over whatever `release` holds at
    // that moment.
    release = Trigger();
    sheet.larkButton().click();
    EXPECT_EQ(sheet.larkError(), std::nullopt) << "cleared as the next fetch starts";
    EXPECT_TRUE(sheet.errorLine().isHidden());
    // Cleared while the second fetch is waiting; the fetch looks at it only after the trigger
    // fires and so succeeds.
    failure->reset();
    release.fire();
    EXPECT_EQ(closes, 1);
}

TEST_F(ImportGuideTest, BlankLinksStartNothingAndDoneDuringAFetchLeavesItRunning)
{
    ImportGuide& sheet = open();
    // The line break would leave the button enabled, so `addLark` is called directly to show that
    // it trims the link itself and then starts nothing.
    sheet.larkField().setText(QStringLiteral(" \n\t"));
    sheet.addLark();
    EXPECT_TRUE(links.isEmpty());
    EXPECT_FALSE(sheet.larkBusy());

    sheet.larkField().setText(QStringLiteral("https://a.feishu.cn/docx/2"));
    sheet.addLark();
    ASSERT_EQ(links.size(), 1);
    sheet.chrome().doneButton().click();
    EXPECT_EQ(closes, 1);
    // Carries out the deletion that the close asked for, so that the guide is really gone before
    // the fetch ends.
    settle();
    EXPECT_TRUE(guide.isNull());
    release.fire(); // the fetch ends after the guide has gone
    // The late success finds no guide to close, and the count stays at the one from the done
    // button.
    EXPECT_EQ(closes, 1);
}

} // namespace
