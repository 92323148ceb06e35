/*
 * Exercises the prompter panel as a user would: a real window holds the panel, events go to its
 * widgets, and the checks read back widgets, library and dialogs. Two plain tests check the rule
 * functions behind the two sections; the others share a fixture whose view model exists before the
 * panel does. A test calls open() first and then uses the section accessors, since the panel
 * pointer is null until then. Changes made through the view model reach the panel, and
 * processEvents() or settle() lets the widgets catch up. Highlight timing runs on the fixture's
 * clock, moved by hand, while file reads and link fetches are awaited with waitUntil().
 */
#include "views/materials/prompter_panel.h"

#include "app/detail/processing_panel.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/fake_lark_cli.h"
#include "support/material_files.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "views/design/label_colors.h"
#include "views/design/sheet_chrome.h"
#include "views/design/skin_scope.h"
#include "views/design/window_painter.h"
#include "views/materials/import_guide.h"
#include "views/materials/material_reader.h"
#include "views/materials/materials_section.h"
#include "views/materials/outline_section.h"
#include "views/recording_url_opener.h"
#include "views/scripted_file_picker.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

// Serves both as the source of a ready-made note and as the link typed into the guide. It carries
// no surrounding blanks, because the fetch tests add their own and compare the trimmed result with
// it.
const QString prompterPanelLarkLink = QStringLiteral("https://example.feishu.cn/docx/AbCd123");

// The sentence count defaults to 20 for tests that do not look at it. Where it matters it is
// passed, since the count line shows it: 23 becomes 已听 23 句.
SessionSummary summaryOf(QString overview, std::vector<SessionSummary::Topic> topics, QStringList actions,
                         qint64 sentences = 20)
{
    SessionSummary summary;
    summary.overview = std::move(overview);
    summary.topics = std::move(topics);
    summary.actions = std::move(actions);
    summary.basedOnSentenceCount = sentences;
    return summary;
}

// Two topics, yet three branches on the card, because the three actions form a 待办 branch of their
// own. The three points and three actions all differ in text, so they give six distinct leaves for
// the highlight rules.
const SessionSummary fullSummary = summaryOf(
    QStringLiteral("双方确认了交期。"),
    {{QStringLiteral("交期"), {QStringLiteral("三月底交货"), QStringLiteral("分两批")}},
     {QStringLiteral("价格"), {QStringLiteral("单价不变")}}},
    {QStringLiteral("发确认邮件"), QStringLiteral("问契約番号"), QStringLiteral("约下次会议")}, 23);

// The id is new on every call, so a test has to keep the returned note to name it later in put()
// or setNote(). A sync error makes the note count as failed even when it has text.
MaterialNote prompterPanelMakeNote(QString title, QString text, MaterialSource source, std::optional<QString> syncError = {})
{
    MaterialNote note;
    note.id = QUuid::createUuid();
    note.title = std::move(title);
    note.text = std::move(text);
    note.source = std::move(source);
    note.syncError = std::move(syncError);
    note.updatedAt = Date{1};
    return note;
}

// Runs the queued calls, then deletes what asked to be deleted later (closed dialogs).
std::unique_ptr<QMimeData> mimeWith(const QList<QUrl>& urls)
{
    // The caller has to keep the result alive while events use it: a Qt drag event holds a plain
    // pointer to its data and does not own it.
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls(urls);
    return mime;
}

// Sends the drag's enter and drop to target; whether the drop was accepted.
bool dropOn(QWidget& target, const QList<QUrl>& urls)
{
    const std::unique_ptr<QMimeData> mime = mimeWith(urls);
    // The enter has to come before the drop: QApplication remembers which widget accepted the drag
    // and hands the drop to that one. Without it the drop would not reach the target's handler.
    QDragEnterEvent enter(QPoint(20, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &enter);
    QDropEvent drop(QPointF(20, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &drop);
    // Qt creates a drop event as ignored, so true means that a handler accepted it. It says
    // nothing of whether an import worked, as files are read later.
    return drop.isAccepted();
}

// Holds what a panel needs to live: the view model, a scripted file picker and a recording URL
// opener. The panel gets references to them, so they must outlast the window that owns it.
class PrompterPanelTest : public ::testing::Test {
protected:
    // The view model is made here and not in open(), so a test can set the mode or fill the
    // library before the panel is built and check what it shows from the start.
    void SetUp() override { vm = fixture.makeViewModel(); }
    void TearDown() override
    {
        // The window goes first, and the panel with it, while the view model, picker and opener
        // still exist. settle() then handles the calls and deletions still queued, so that none
        // are left over for the next test.
        window.reset();
        settle();
    }

    // Builds a fresh window around a new panel and returns the panel. The skin is applied to the
    // window before the panel is created, and a test may call this again for another skin.
    PrompterPanel& open(Skin skin = Skin::indigo)
    {
        window = std::make_unique<QWidget>();
        WindowPainter::apply(window.get(), skin, Appearance::light);
        window->resize(320, 720);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new PrompterPanel(*vm, 1.0, [this] { copySummary(*vm); }, picker, opener);
        // The layout belongs to the window, so adding the panel makes it a child of the window.
        // From here on the window deletes it, which is why the fixture keeps a bare pointer.
        layout->addWidget(panel);
        window->show();
        // Lets the pending show and layout events run, so that visibility and geometry can be
        // checked as soon as open() returns.
        QCoreApplication::processEvents();
        return *panel;
    }
    [[nodiscard]] OutlineSection& outline() const { return panel->outlineSection(); }
    [[nodiscard]] MaterialsSection& materials() const { return panel->materialsSection(); }

    // Replaces both lists at once, so put({}, {}) empties the library. The order of used is the
    // order in which the section lists the notes, whatever their order in notes. A note whose id
    // is not in used stays in the library but gets no row.
    void put(std::vector<MaterialNote> notes, std::vector<QUuid> used)
    {
        vm->editLibrary([&](PrompterLibrary& library) {
            library.notes = std::move(notes);
            library.enabledNoteIDs = std::move(used);
        });
    }
    [[nodiscard]] QString writeFile(const QString& name, const QByteArray& bytes) const
    {
        const QString path = fixture.temp.path(name);
        // The file closes when it goes out of scope, which writes out the buffered bytes before
        // the caller hands the path to an import. A failed open is reported as a test failure, but
        // the path is returned all the same.
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }
    // Reads the labels on the card and not the summary, so the 待办 branch made from the actions
    // appears here as well.
    [[nodiscard]] QStringList topicTitles() const
    {
        QStringList titles;
        for (QLabel* title : outline().cardWidget().findChildren<QLabel*>(QStringLiteral("topicTitle"))) {
            titles << title->text();
        }
        return titles;
    }
    // The point rows that light up now, by text.
    [[nodiscard]] QStringList highlighted() const
    {
        QStringList texts;
        for (QWidget* row : outline().cardWidget().findChildren<QWidget*>(QStringLiteral("point"))) {
            // A row without the property reads as false and so counts as not lit.
            if (row->property("isNew").toBool()) {
                texts << row->property("text").toString();
            }
        }
        return texts;
    }
    // Asks the library and not the rows on screen, so it tells what an import has stored,
    // whichever dialogs are open at that moment.
    [[nodiscard]] QStringList enabledTitles() const
    {
        QStringList titles;
        for (const MaterialNote& note : vm->library().enabledNotes()) {
            titles << note.title;
        }
        return titles;
    }

    // Members are destroyed in reverse order, so the view model goes before the fixture that made
    // it.
    ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    ScriptedFilePicker picker;
    RecordingUrlOpener opener;
    std::unique_ptr<QWidget> window;
    // Not owned: it is deleted along with window, so after window.reset() it must not be used
    // until open() has set it again.
    PrompterPanel* panel = nullptr;
};

TEST(OutlineRules, TheCardAndTheCountFollowTheSummary)
{
    struct Case {
        const char* name;
        std::optional<SessionSummary> summary;
        outline::Card card;
        std::optional<QString> count;
    };
    // The second case has heard 5 sentences but has no overview, topic or action: it gives the
    // same empty card and missing count as no summary at all. The full summary gets its to-dos as
    // a last branch flagged true, while ordinary topics carry false. A topic without points still
    // makes a branch, and so still gets a count.
    const Case cases[] = {
        {"no summary", std::nullopt, {}, std::nullopt},
        {"an empty summary", summaryOf(QString(), {}, {}, 5), {}, std::nullopt},
        {"overview, two topics, three to-dos",
         fullSummary,
         {false,
          QStringLiteral("双方确认了交期。"),
          {{QStringLiteral("交期"), {QStringLiteral("三月底交货"), QStringLiteral("分两批")}, false},
           {QStringLiteral("价格"), {QStringLiteral("单价不变")}, false},
           {QStringLiteral("待办"),
            {QStringLiteral("发确认邮件"), QStringLiteral("问契約番号"), QStringLiteral("约下次会议")},
            true}}},
         QStringLiteral("已听 23 句")},
        {"no overview, one topic",
         summaryOf(QString(), {{QStringLiteral("寒暄"), {QStringLiteral("天气")}}}, {}, 3),
         {false, std::nullopt, {{QStringLiteral("寒暄"), {QStringLiteral("天气")}, false}}},
         QStringLiteral("已听 3 句")},
        {"a topic without points", summaryOf(QString(), {{QStringLiteral("开场"), {}}}, {}, 1),
         {false, std::nullopt, {{QStringLiteral("开场"), {}, false}}}, QStringLiteral("已听 1 句")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outline::cardOf(c.summary), c.card) << c.name;
        EXPECT_EQ(outline::countLine(c.summary), c.count) << c.name;
    }

    // Leaves are the points of the topics plus the actions. The overview and the topic titles are
    // left out, so a reworded title would not light anything up.
    EXPECT_EQ(outline::leavesOf(fullSummary),
              (QSet<QString>{QStringLiteral("三月底交货"), QStringLiteral("分两批"), QStringLiteral("单价不变"),
                             QStringLiteral("发确认邮件"), QStringLiteral("问契約番号"), QStringLiteral("约下次会议")}));
    const QSet<QString> known{QStringLiteral("a")};
    // The empty set is a special case: by plain membership "a" would be new. With {a} known, "a"
    // is old and "b" is new.
    EXPECT_FALSE(outline::isNew({}, QStringLiteral("a"))) << "nothing known: nothing is new";
    EXPECT_FALSE(outline::isNew(known, QStringLiteral("a")));
    EXPECT_TRUE(outline::isNew(known, QStringLiteral("b")));
}

TEST(MaterialsRules, VisibilitySubtitleAndDots)
{
    for (const AppMode mode : {AppMode::interpret, AppMode::record, AppMode::assist, AppMode::coach}) {
        EXPECT_EQ(materialsSection::isShown(mode), mode == AppMode::assist) << toRaw(mode).toStdString();
    }
    EXPECT_EQ(materialsSection::subtitle(false), QStringLiteral("答题的依据，从这里进来"));
    EXPECT_EQ(materialsSection::subtitle(true), QStringLiteral("助答照着这些回答"));
    const Palette palette = Palette::of(Skin::indigo, Appearance::light);
    // One note state per colour: usable is positive, empty is a warning and failed is negative.
    // The list test further down checks the same mapping on real rows.
    EXPECT_EQ(materialsSection::healthColour(MaterialNote::Health::usable, palette), palette.positive);
    EXPECT_EQ(materialsSection::healthColour(MaterialNote::Health::empty, palette), palette.warning);
    EXPECT_EQ(materialsSection::healthColour(MaterialNote::Health::failed, palette), palette.negative);
}

TEST_F(PrompterPanelTest, WithoutASummaryTheOutlineShowsThePlaceholderAndNoCount)
{
    open();
    EXPECT_EQ(outline().title().text(), QStringLiteral("对话要点"));
    // The card's parts are found by object name. Renaming one in the panel makes these lookups
    // return null, and a check for absence would then pass without proving anything.
    auto* placeholder = outline().cardWidget().findChild<QWidget*>(QStringLiteral("placeholder"));
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_FALSE(outline().countLabel().isVisible());
    EXPECT_FALSE(outline().copyButton().isVisible());
    EXPECT_FALSE(outline().busyIndicator().isVisible());

    // Four sentences were heard, but nothing was drawn from them. The placeholder must stay and 已听
    // 4 句 must not appear.
    vm->setLatestSummary(summaryOf(QString(), {}, {}, 4));
    QCoreApplication::processEvents();
    EXPECT_NE(outline().cardWidget().findChild<QWidget*>(QStringLiteral("placeholder")), nullptr);
    EXPECT_FALSE(outline().countLabel().isVisible()) << "an empty summary counts as none";
}

TEST_F(PrompterPanelTest, TheBusyMarkFollowsTheTitleWithThePlaceholderAndWithASummary)
{
    open();
    // The mark is tried with the placeholder and then with a full summary, because the count and
    // the copy button come into view only in the second case and must not move it.
    for (const bool withSummary : {false, true}) {
        vm->setLatestSummary(withSummary ? std::optional(fullSummary) : std::nullopt);
        vm->setIsSummarizing(true);
        QCoreApplication::processEvents();
        QProgressBar& busy = outline().busyIndicator();
        EXPECT_TRUE(busy.isVisible()) << withSummary;
        const QRect title = outline().title().geometry();
        // QRect::right() is the last column inside the rectangle, hence the + 1. A title at left 0
        // with width 60 has right() 59, so the mark starts at 59 + 1 + 6 = 66.
        EXPECT_EQ(busy.geometry().left(), title.right() + 1 + 6) << "6 after the title";
        vm->setIsSummarizing(false);
        QCoreApplication::processEvents();
        EXPECT_FALSE(busy.isVisible());
    }
}

TEST_F(PrompterPanelTest, ASummaryShowsItsOverviewTreesCountAndCopiesAsText)
{
    open();
    vm->setLatestSummary(fullSummary);
    QCoreApplication::processEvents();
    EXPECT_EQ(outline().countLabel().text(), QStringLiteral("已听 23 句"));
    EXPECT_TRUE(outline().copyButton().isVisible());
    EXPECT_EQ(outline().copyButton().toolTip(), QStringLiteral("复制整份要点"));
    EXPECT_EQ(outline().cardWidget().findChild<QWidget*>(QStringLiteral("placeholder")), nullptr);
    ASSERT_NE(outline().cardWidget().findChild<QWidget*>(QStringLiteral("overview")), nullptr);
    EXPECT_EQ(topicTitles(), (QStringList{QStringLiteral("交期"), QStringLiteral("价格"), QStringLiteral("待办")}));

    const Palette palette = designPalette(panel);
    const QList<QWidget*> topics = outline().cardWidget().findChildren<QWidget*>(QStringLiteral("topic"));
    ASSERT_EQ(topics.size(), 3);
    // Ordinary topics take the accent and the to-do branch the warning colour. The palette is read
    // from the panel itself, so the check follows the skin in use.
    EXPECT_EQ(topics[0]->property("tint").value<QColor>(), palette.accent);
    EXPECT_EQ(topics[1]->property("tint").value<QColor>(), palette.accent);
    EXPECT_EQ(topics[2]->property("tint").value<QColor>(), palette.warning);
    EXPECT_EQ(topics[2]->findChildren<QWidget*>(QStringLiteral("point")).size(), 3);
    // The rows stand one under the other, in the summary's order.
    EXPECT_LT(topics[0]->geometry().bottom(), topics[1]->geometry().top());
    EXPECT_LT(topics[1]->geometry().bottom(), topics[2]->geometry().top());

    // Puts other text on the clipboard first, so that a copy button that does nothing cannot pass
    // on what was there before.
    QGuiApplication::clipboard()->setText(QStringLiteral("旧的"));
    outline().copyButton().click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), fullSummary.copyText());
    EXPECT_TRUE(fullSummary.copyText().contains(QStringLiteral("· 三月底交货")));

    // A summary without an overview replaces one that had it: the overview widget and the two
    // other branches must be gone and not just hidden.
    vm->setLatestSummary(summaryOf(QString(), {{QStringLiteral("寒暄"), {QStringLiteral("天气")}}}, {}, 3));
    QCoreApplication::processEvents();
    EXPECT_EQ(outline().cardWidget().findChild<QWidget*>(QStringLiteral("overview")), nullptr);
    EXPECT_EQ(topicTitles(), QStringList{QStringLiteral("寒暄")});
    EXPECT_EQ(outline().countLabel().text(), QStringLiteral("已听 3 句"));
}

TEST_F(PrompterPanelTest, NewPointsLightUpUntilTheNextSummaryIsKnown)
{
    open();
    const SessionSummary first = summaryOf(QString(), {{QStringLiteral("交期"), {QStringLiteral("a"), QStringLiteral("b")}}},
                                           {QStringLiteral("todo")});
    vm->setLatestSummary(first);
    QCoreApplication::processEvents();
    EXPECT_TRUE(highlighted().isEmpty()) << "the first summary lights up nothing";
    EXPECT_TRUE(panel->knownLeaves().isEmpty());
    // The leaves become known 2.6 s after the summary came, on the fixture's clock. At 2.5 s the
    // set is still empty, and the next 0.1 s fills it.
    fixture.clock.advance(2.5);
    EXPECT_TRUE(panel->knownLeaves().isEmpty());
    fixture.clock.advance(0.1);
    EXPECT_EQ(panel->knownLeaves(), (QSet<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("todo")}));

    const SessionSummary second = summaryOf(
        QString(), {{QStringLiteral("交期"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}}},
        {QStringLiteral("todo")});
    vm->setLatestSummary(second);
    QCoreApplication::processEvents();
    EXPECT_EQ(highlighted(), QStringList{QStringLiteral("c")});
    fixture.clock.advance(2.5);
    EXPECT_EQ(highlighted(), QStringList{QStringLiteral("c")});
    fixture.clock.advance(0.1);
    EXPECT_TRUE(highlighted().isEmpty()) << "known 2.6 s after it came";

    // Clearing the summary empties the known set without any wait. The next summary then counts as
    // a first one, so x does not light up although it was not there before.
    vm->setLatestSummary(std::nullopt); // a new session starts
    EXPECT_TRUE(panel->knownLeaves().isEmpty()) << "at once";
    vm->setLatestSummary(summaryOf(QString(), {{QStringLiteral("新"), {QStringLiteral("x")}}}, {}));
    QCoreApplication::processEvents();
    EXPECT_TRUE(highlighted().isEmpty());
}

TEST_F(PrompterPanelTest, AWaitStartedBeforeAClearingWritesNothing)
{
    open();
    // Timeline on the fixture's clock: the old summary comes at 0 s, is cleared at 1 s, and the
    // new one comes at 2 s. The old wait would end at 2.6 s and the new one ends at 4.6 s.
    vm->setLatestSummary(summaryOf(QString(), {{QStringLiteral("旧"), {QStringLiteral("old")}}}, {}));
    fixture.clock.advance(1);
    vm->setLatestSummary(std::nullopt);
    fixture.clock.advance(1);
    vm->setLatestSummary(summaryOf(QString(), {{QStringLiteral("新"), {QStringLiteral("new")}}}, {}));
    QCoreApplication::processEvents();
    fixture.clock.advance(0.6); // 2.6 s after the first summary
    EXPECT_TRUE(panel->knownLeaves().isEmpty());
    EXPECT_TRUE(highlighted().isEmpty()) << "the old points would mark the new one as new";
    // Reaches 4.6 s, which is 2.6 s after the new summary. Its own wait was not cancelled along
    // with the old one and now records its leaf.
    fixture.clock.advance(2);
    EXPECT_EQ(panel->knownLeaves(), QSet<QString>{QStringLiteral("new")});
    EXPECT_TRUE(highlighted().isEmpty());
}

TEST_F(PrompterPanelTest, TheMaterialsSectionShowsInAssistModeAboveTheOutline)
{
    open();
    // Assist comes last on purpose: the rest of the test needs the section to be visible.
    for (const AppMode mode : {AppMode::interpret, AppMode::coach, AppMode::assist}) {
        vm->setMode(mode);
        QCoreApplication::processEvents();
        EXPECT_EQ(materials().isVisible(), mode == AppMode::assist) << toRaw(mode).toStdString();
    }
    EXPECT_LT(materials().geometry().bottom(), outline().geometry().top());
    EXPECT_EQ(materials().subtitleLabel().property("fullText").toString(), QStringLiteral("答题的依据，从这里进来"));
    ASSERT_NE(materials().invitation(), nullptr);
    EXPECT_EQ(materials().addButton().toolTip(), QStringLiteral("添加资料：拖放、本地文件或飞书文档"));

    // A click anywhere on the card opens the guide.
    QAbstractButton* invitation = materials().invitation();
    // Clicks 3 pixels from the lower right corner, far from the texts, which shows that the whole
    // card is the button and not just its label.
    QTest::mouseClick(invitation, Qt::LeftButton, {}, QPoint(invitation->width() - 3, invitation->height() - 3));
    EXPECT_TRUE(panel->showImportGuide());
    ASSERT_NE(panel->guideDialog(), nullptr);
    EXPECT_TRUE(panel->guideDialog()->isVisible());
    // Closing is finished by queued calls, so settle() has to run before the dialog is gone. With
    // no note pending, the closing opens no reader.
    panel->guide()->chrome().doneButton().click();
    settle();
    EXPECT_FALSE(panel->showImportGuide());
    EXPECT_EQ(panel->guideDialog(), nullptr);
    EXPECT_EQ(panel->readerDialog(), nullptr) << "nothing was pending";

    materials().addButton().click();
    EXPECT_TRUE(panel->showImportGuide());
}

TEST_F(PrompterPanelTest, NotesInUseAreListedWithTheirHealthAndOpenInTheReader)
{
    vm->setMode(AppMode::assist);
    // One note for each outcome: text, blank text without a title, text with a sync error, and one
    // that is not in use. The failed one still has its old text, so the error must win over having
    // text.
    const std::vector<MaterialNote> notes{
        prompterPanelMakeNote(QStringLiteral("简历"), QStringLiteral("十年经验"), MaterialSource::manual()),
        prompterPanelMakeNote(QString(), QStringLiteral("  "), MaterialSource::manual()),
        prompterPanelMakeNote(QStringLiteral("周报"), QStringLiteral("旧"), MaterialSource::lark(prompterPanelLarkLink), QStringLiteral("失败")),
        prompterPanelMakeNote(QStringLiteral("不用"), QStringLiteral("x"), MaterialSource::manual()),
    };
    // The used ids come in the order third, first, second. The rows must follow this order and not
    // that of the library, and the fourth note must not appear.
    put(notes, {notes[2].id, notes[0].id, notes[1].id});
    open();
    EXPECT_EQ(materials().subtitleLabel().property("fullText").toString(), QStringLiteral("助答照着这些回答"));
    EXPECT_EQ(materials().invitation(), nullptr);
    const Palette palette = designPalette(panel);
    struct Row {
        QString title;
        QColor dot;
    };
    // The blank note has an empty title, which the row shows as 未命名, and its two spaces count as
    // empty text, hence the warning dot.
    const Row expected[] = {
        {QStringLiteral("周报"), palette.negative},
        {QStringLiteral("简历"), palette.positive},
        {QStringLiteral("未命名"), palette.warning},
    };
    ASSERT_EQ(materials().rows().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        QAbstractButton* row = materials().rows()[i];
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("title"))->text(), expected[i].title) << i;
        EXPECT_EQ(row->findChild<QWidget*>(QStringLiteral("health"))->property("colour").value<QColor>(), expected[i].dot)
            << i;
        EXPECT_EQ(row->toolTip(), QStringLiteral("弹出全文"));
    }

    // The second row is the library's first note, as the rows follow the order of use.
    materials().rows()[1]->click();
    ASSERT_NE(panel->reader(), nullptr);
    EXPECT_EQ(panel->readingNote(), notes[0]);
    EXPECT_EQ(panel->reader()->textView().toPlainText(), QStringLiteral("十年经验"));
    // A copy: a later change of the library does not reach it.
    vm->editLibrary([](PrompterLibrary& library) { library.notes[0].text = QStringLiteral("改过"); });
    EXPECT_EQ(panel->reader()->textView().toPlainText(), QStringLiteral("十年经验"));

    // Another note while it is open switches the same reader.
    QDialog* dialog = panel->readerDialog();
    // The dialog must stay the same object: the reader swaps its text and does not close and open
    // again. Done then clears the note being read, and the dialog goes with it.
    panel->setReadingNote(notes[2]);
    settle();
    EXPECT_EQ(panel->readerDialog(), dialog);
    EXPECT_EQ(panel->reader()->textView().toPlainText(), QStringLiteral("旧"));
    panel->reader()->chrome().doneButton().click();
    settle();
    EXPECT_EQ(panel->readingNote(), std::nullopt);
    EXPECT_EQ(panel->readerDialog(), nullptr);

    // Takes the notes out of use one by one without deleting them. Once the last is out, the
    // section returns to the invitation and its first subtitle, though the library still holds
    // four notes.
    vm->setNote(notes[0].id, false);
    vm->setNote(notes[1].id, false);
    vm->setNote(notes[2].id, false);
    EXPECT_NE(materials().invitation(), nullptr);
    EXPECT_EQ(materials().subtitleLabel().property("fullText").toString(), QStringLiteral("答题的依据，从这里进来"));
}

TEST_F(PrompterPanelTest, ADragOverTheCardShowsTheAccentBorderUntilItLeaves)
{
    vm->setMode(AppMode::assist);
    open();
    QWidget& card = materials().card();
    // Taken before the drag as the reference picture, which the card must match pixel for pixel
    // once the drag has left.
    const QImage resting = card.grab().toImage();
    const std::unique_ptr<QMimeData> files = mimeWith({QUrl::fromLocalFile(QStringLiteral("/tmp/a.pdf"))});
    QDragEnterEvent enter(QPoint(20, 10), Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
    // An enter without a drop leaves the card in its hovered state, so it can be photographed and
    // inspected. The path need not exist, as no file is read on entering.
    QCoreApplication::sendEvent(&card, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(panel->dropTargeted());
    const QImage hovered = card.grab().toImage();
    EXPECT_NE(hovered, resting);
    // The border: the card's top edge, left of the rounding, turns to the accent.
    const QColor edge = hovered.pixelColor(hovered.width() / 2, 0);
    const QColor accent = designPalette(panel).accent;
    // Compares the hue and not the exact colour, so a border that is lighter or darker than the
    // accent still passes.
    EXPECT_LT(std::abs(edge.hue() - accent.hue()), 20) << edge.name().toStdString();
    EXPECT_EQ(materials().invitation()->findChild<QLabel*>(QStringLiteral("invitationSymbol"))->property("colour").value<QColor>(),
              accent);

    QDragLeaveEvent leave;
    // Qt passes the leave to the widget that accepted the enter, so this works only after the
    // enter above.
    QCoreApplication::sendEvent(&card, &leave);
    EXPECT_FALSE(panel->dropTargeted());
    EXPECT_EQ(card.grab().toImage(), resting);
}

TEST_F(PrompterPanelTest, FilesDroppedOnTheCardBecomeNotesAndOpenTheReader)
{
    vm->setMode(AppMode::assist);
    // A note already in use shows that an import adds to the library and puts the new note after
    // the earlier ones.
    const MaterialNote earlier = prompterPanelMakeNote(QStringLiteral("旧资料"), QStringLiteral("x"), MaterialSource::manual());
    put({earlier}, {earlier.id});
    open();
    const QString pdf = fixture.temp.path(QStringLiteral("履历.pdf"));
    writePdf(pdf, {QStringLiteral("Ten years of work")});
    EXPECT_TRUE(dropOn(materials().card(), {QUrl::fromLocalFile(pdf)}));
    EXPECT_EQ(enabledTitles(), QStringList{QStringLiteral("旧资料")}) << "each file waits for its own turn";
    // The file is read on a worker thread.
    ASSERT_TRUE(waitUntil([&] { return panel->reader() != nullptr; }));
    settle();
    EXPECT_EQ(enabledTitles(), (QStringList{QStringLiteral("旧资料"), QStringLiteral("履历")}));
    ASSERT_NE(panel->reader(), nullptr);
    EXPECT_EQ(panel->readingNote()->title, QStringLiteral("履历"));
    EXPECT_TRUE(panel->reader()->textView().toPlainText().contains(QStringLiteral("Ten years")));
    EXPECT_EQ(panel->alert(), nullptr);
    // Closes the reader so that the check after the web link can tell that no new one was opened.
    panel->reader()->chrome().doneButton().click();
    settle();

    // A web link is not a file: nothing happens.
    dropOn(materials().card(), {QUrl(QStringLiteral("https://example.com/a.pdf"))});
    settle();
    EXPECT_EQ(enabledTitles().size(), 2);
    EXPECT_EQ(panel->readerDialog(), nullptr);
    EXPECT_EQ(panel->alert(), nullptr);
}

TEST_F(PrompterPanelTest, AnUnreadableFileOfADropIsReportedWhateverTheOrder)
{
    vm->setMode(AppMode::assist);
    open();
    const QString markdown = writeFile(QStringLiteral("背景.md"), "# 项目背景\n预算三百万");
    const QString unknown = writeFile(QStringLiteral("a.xyz"), "???");
    // The readable file must be imported and the other reported in both orders, so a failure
    // neither stops the files after it nor is lost when a later one succeeds.
    for (const bool unknownFirst : {false, true}) {
        // Empties the library, or the note from the first round would still be listed in the
        // second.
        put({}, {});
        const QList<QUrl> urls = unknownFirst ? QList{QUrl::fromLocalFile(unknown), QUrl::fromLocalFile(markdown)}
                                              : QList{QUrl::fromLocalFile(markdown), QUrl::fromLocalFile(unknown)};
        dropOn(materials().card(), urls);
        // Waits for both results, since which comes first depends on the order of the files.
        // Reader and alert can be open at the same time.
        ASSERT_TRUE(waitUntil([&] { return panel->reader() != nullptr && panel->alert() != nullptr; }));
        settle();
        EXPECT_EQ(enabledTitles(), QStringList{QStringLiteral("背景")}) << unknownFirst;
        ASSERT_NE(panel->reader(), nullptr);
        EXPECT_EQ(panel->readingNote()->title, QStringLiteral("背景"));
        ASSERT_NE(panel->alert(), nullptr);
        EXPECT_EQ(panel->alert()->text(), QStringLiteral("有文件没能导入"));
        EXPECT_EQ(panel->alert()->informativeText(),
                  QStringLiteral("读不出「a.xyz」。支持纯文本、Markdown、PDF、Word（.docx / .doc）。"));
        EXPECT_EQ(panel->importError(), panel->alert()->informativeText());
        QList<QAbstractButton*> buttons = panel->alert()->buttons();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->text(), QStringLiteral("好"));
        // Answering the alert must also clear importError(), which held the same text. Otherwise
        // the message would outlive its dialog.
        buttons[0]->click();
        settle();
        EXPECT_EQ(panel->importError(), std::nullopt);
        EXPECT_EQ(panel->alert(), nullptr);
        // The reader has to be closed before the next round, or the wait above could be met by the
        // one from this round.
        panel->reader()->chrome().doneButton().click();
        settle();
    }
}

TEST_F(PrompterPanelTest, FilesPickedInTheGuideOpenTheReaderOnTheFirstOnceItHasClosed)
{
    vm->setMode(AppMode::assist);
    open();
    const QString first = writeFile(QStringLiteral("一.md"), "第一份");
    const QString second = writeFile(QStringLiteral("二.txt"), "第二份");
    // One answer holding two files: the picker is asked once and returns both, with no real file
    // dialog.
    picker.multipleAnswers = {QStringList{first, second}};
    panel->setShowImportGuide(true);
    ASSERT_NE(panel->guide(), nullptr);
    // The guide imports both files before it closes, and the reader opens on the first of them.
    // Nothing is left pending, unlike after a drop on the guide, where the files arrive one at a
    // time.
    panel->guide()->pick();
    ASSERT_TRUE(waitUntil([&] { return panel->reader() != nullptr; }));
    settle();
    EXPECT_EQ(panel->guideDialog(), nullptr);
    EXPECT_FALSE(panel->showImportGuide());
    EXPECT_EQ(enabledTitles(), (QStringList{QStringLiteral("一"), QStringLiteral("二")}));
    ASSERT_NE(panel->reader(), nullptr);
    EXPECT_EQ(panel->readingNote()->title, QStringLiteral("一"));
    EXPECT_EQ(panel->pendingReading(), std::nullopt);
}

TEST_F(PrompterPanelTest, ThreeFilesDroppedOnTheGuideAreImportedOneByOne)
{
    vm->setMode(AppMode::assist);
    open();
    const QString a = writeFile(QStringLiteral("a.md"), "甲");
    const QString b = writeFile(QStringLiteral("b.md"), "乙");
    const QString c = writeFile(QStringLiteral("c.md"), "丙");
    panel->setShowImportGuide(true);
    ASSERT_NE(panel->guide(), nullptr);
    EXPECT_TRUE(dropOn(panel->guide()->dropZone(), {QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(c)}));
    // Needs both conditions: the reader opens after the first file, while b and c may still be on
    // their way.
    ASSERT_TRUE(waitUntil([&] { return enabledTitles().size() == 3 && panel->reader() != nullptr; }));
    settle();
    EXPECT_EQ(enabledTitles(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(panel->guideDialog(), nullptr) << "closed after the first";
    ASSERT_NE(panel->reader(), nullptr);
    EXPECT_EQ(panel->readingNote()->title, QStringLiteral("a")) << "the note pending when the guide closed";
    // There is one pending slot. Note a was taken from it when the guide closed; the later imports
    // filled it again, and it ends up holding c and not b.
    ASSERT_TRUE(panel->pendingReading());
    EXPECT_EQ(panel->pendingReading()->title, QStringLiteral("c")) << "a later one waits for the next closing";
}

TEST_F(PrompterPanelTest, ALarkLinkIsFetchedTrimmedAddedAndOpened)
{
    // With a real tool at the fixed place the fake one would not be what runs, so the test is
    // skipped and does not reach for the network.
    if (const auto fixed = FakeLarkCli::installedAtFixedPlace()) {
        GTEST_SKIP() << "a real lark-cli is installed at " << fixed->toStdString();
    }
    FakeLarkCli lark;
    // The fake tool is a shell script that prints a prepared file. The markdown starts with a
    // heading, yet the note is titled 飞书文档 and not 周报.
    lark.setOutput(R"({"data":{"markdown":"# 周报\n进度正常"}})");
    lark.install(R"(cat "$HOME/out.json")");
    vm->setMode(AppMode::assist);
    open();
    panel->setShowImportGuide(true);
    ImportGuide* guide = panel->guide();
    ASSERT_NE(guide, nullptr);
    // Blanks on both sides must be gone from the note's source and from the argument given to the
    // tool; both are compared with the bare link below.
    guide->larkField().setText(QStringLiteral("  ") + prompterPanelLarkLink + QStringLiteral(" \n"));
    guide->larkButton().click();
    ASSERT_TRUE(waitUntil([&] { return panel->guideDialog() == nullptr; }));
    settle();
    ASSERT_EQ(vm->library().enabledNotes().size(), 1u);
    // A copy of the note, so that it can be compared with the one the reader shows.
    const MaterialNote added = vm->library().enabledNotes().front();
    EXPECT_EQ(added.title, QStringLiteral("飞书文档"));
    EXPECT_EQ(added.source, MaterialSource::lark(prompterPanelLarkLink));
    EXPECT_EQ(lark.noted("args.txt").value(3), prompterPanelLarkLink);
    ASSERT_NE(panel->reader(), nullptr);
    EXPECT_EQ(panel->readingNote(), added);
}

TEST_F(PrompterPanelTest, AFailedLinkShowsItsMessageAndChangesNothing)
{
    if (const auto fixed = FakeLarkCli::installedAtFixedPlace()) {
        GTEST_SKIP() << "a real lark-cli is installed at " << fixed->toStdString();
    }
    FakeLarkCli lark;
    // The tool answers with an error in JSON and exit code 1. The guide puts its own prefix before
    // the message, so the check looks at the start of the text.
    lark.install(R"(echo '{"error":{"message":"no permission"}}'; exit 1)");
    vm->setMode(AppMode::assist);
    open();
    panel->setShowImportGuide(true);
    ImportGuide* guide = panel->guide();
    ASSERT_NE(guide, nullptr);
    // The leading blank is there to show that a failure leaves the field exactly as typed, so the
    // user can correct the link and try again.
    const QString pasted = QStringLiteral(" ") + prompterPanelLarkLink;
    guide->larkField().setText(pasted);
    // Return in the field starts the fetch, just as the button does.
    QTest::keyClick(&guide->larkField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !guide->larkBusy(); }));
    ASSERT_TRUE(guide->larkError());
    EXPECT_TRUE(guide->larkError()->startsWith(QStringLiteral("飞书文档读取失败："))) << guide->larkError()->toStdString();
    EXPECT_EQ(guide->errorLine().text(), *guide->larkError());
    EXPECT_EQ(guide->larkField().text(), pasted);
    EXPECT_TRUE(vm->library().notes.empty());
    EXPECT_EQ(panel->pendingReading(), std::nullopt);
    EXPECT_NE(panel->guideDialog(), nullptr);

    // While the tool runs: busy, and Return starts nothing more.
    lark.install(R"(while [ ! -f "$HOME/go" ]; do sleep 0.02; done; cat "$HOME/out.json")");
    // The script waits until a file named go appears in its home folder, so the test decides when
    // the fetch ends. The answer is written before the click, since the script reads it as soon as
    // it is released.
    lark.setOutput(R"({"data":{"markdown":"正文"}})");
    guide->larkButton().click();
    EXPECT_EQ(guide->larkError(), std::nullopt) << "cleared at once";
    EXPECT_EQ(guide->larkButton().text(), QStringLiteral("取回中…"));
    EXPECT_FALSE(guide->larkButton().isEnabled());
    // Pressed while the fetch is running, it must be ignored. The proof comes at the end, where
    // the library holds one note and not two.
    QTest::keyClick(&guide->larkField(), Qt::Key_Return);
    // "完成" during the fetch closes the guide; the note is still added.
    guide->chrome().doneButton().click();
    settle();
    EXPECT_EQ(panel->guideDialog(), nullptr);
    // Opening for writing creates the file, and that releases the script. It can stay empty, as
    // the script tests just for its existence.
    QFile go(lark.inHome(QStringLiteral("go")));
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    go.close();
    ASSERT_TRUE(waitUntil([&] { return !vm->library().notes.empty(); }));
    settle();
    EXPECT_EQ(vm->library().notes.size(), 1u) << "one fetch only";
    // The note arrived after the guide had closed, so no closing was left to open it: it stays
    // pending and no reader appears.
    ASSERT_TRUE(panel->pendingReading());
    EXPECT_EQ(panel->pendingReading()->title, QStringLiteral("飞书文档")) << "it waits for the next closing";
    EXPECT_EQ(panel->readerDialog(), nullptr);
}

using PrompterPanelPictures = PrompterPanelTest;

// The same fixture under a second suite name, so the pictures can be run or left out by a test
// filter. It checks that each picture can be saved, not what it shows.
TEST_F(PrompterPanelPictures, Screenshots)
{
    const QString folder = aurelin::testing::testArtefactsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    vm->setMode(AppMode::assist);
    const MaterialNote resume = prompterPanelMakeNote(QStringLiteral("简历"), QStringLiteral("十年经验"), MaterialSource::manual());
    const MaterialNote blank = prompterPanelMakeNote(QStringLiteral("项目背景"), QStringLiteral(" "), MaterialSource::manual());
    for (const Skin skin : {Skin::indigo, Skin::night}) {
        const QString name = QString::fromLatin1(toRaw(skin).toLatin1());
        // The view model lives through both rounds, so the notes and the summary of the first skin
        // have to be cleared before the panel for the second is built.
        put({}, {});
        vm->setLatestSummary(std::nullopt);
        open(skin);
        EXPECT_TRUE(window->grab().save(QDir(folder).filePath(QStringLiteral("prompter-panel-empty-%1.png").arg(name))));
        put({resume, blank}, {resume.id, blank.id});
        // Makes 三月底交货 known before the full summary comes, so the picture shows both kinds of row:
        // this point plain, and the other five leaves lit.
        vm->setLatestSummary(summaryOf(QString(), {{QStringLiteral("交期"), {QStringLiteral("三月底交货")}}}, {}));
        fixture.clock.advance(2.6);
        vm->setLatestSummary(fullSummary);
        // Turns the busy mark on for the picture, so the header is shown with title, mark, count
        // and copy button together.
        vm->setIsSummarizing(true);
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->grab().save(QDir(folder).filePath(QStringLiteral("prompter-panel-summary-%1.png").arg(name))));
        vm->setIsSummarizing(false);

        panel->setShowImportGuide(true);
        QDialog* dialog = panel->guideDialog();
        ASSERT_NE(dialog, nullptr);
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog->grab().save(QDir(folder).filePath(QStringLiteral("import-guide-%1.png").arg(name))));
        const std::unique_ptr<QMimeData> files = mimeWith({QUrl::fromLocalFile(QStringLiteral("/tmp/a.pdf"))});
        QDragEnterEvent enter(QPoint(20, 10), Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
        // Only the enter is sent, so the drop zone stays in its hovered state for the picture and
        // nothing is imported.
        QCoreApplication::sendEvent(&panel->guide()->dropZone(), &enter);
        EXPECT_TRUE(dialog->grab().save(QDir(folder).filePath(QStringLiteral("import-guide-drag-%1.png").arg(name))));
        panel->guide()->chrome().doneButton().click();
        settle();
        // Destroys this round's panel before the view model is reset for the next skin, so the old
        // panel does not react to those changes.
        window.reset();
        settle();
    }
}

} // namespace
