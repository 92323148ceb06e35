/*
 * Tests the menus built for a caption block as lists of items, each a text with an action or a
 * divider, and then their transfer into a real QMenu. Which items appear depends on the callbacks
 * supplied, on the block's sentences and on which texts it has. A recorder supplies callbacks that
 * log their arguments, and the tests compare the item texts, run items by their text and look at
 * the log. Copying is checked against the application clipboard, so these tests need a running
 * QApplication.
 */
#include "views/captions/caption_menus.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using Block = CaptionGrouping::CaptionBlock;
using IDs = std::vector<SentenceID>;

namespace {

// Callbacks that record what they were called with.
struct Recorder {
    std::vector<std::pair<SentenceID, bool>> assisted;
    std::vector<std::pair<IDs, AssistCaptionDisposition>> marked;
    std::vector<std::pair<int, int>> played;
    // Stands in for the stored mark: the marking callback writes it and the reading callback
    // returns it, so a menu built after a choice sees that choice.
    AssistCaptionDisposition stored = AssistCaptionDisposition::automatic;

    // Each flag decides whether one callback is set; the rest stay empty. The callbacks capture
    // `this`, so the recorder must outlive the inputs and any menu items made from them.
    CaptionStreamInputs inputs(bool assist, bool marks, bool disposition, bool play)
    {
        CaptionStreamInputs in;
        if (assist) {
            in.onAssistFromCaption = [this](SentenceID id, bool continuing) { assisted.emplace_back(id, continuing); };
        }
        if (marks) {
            in.onSetAssistDisposition = [this](const IDs& ids, AssistCaptionDisposition d) {
                marked.emplace_back(ids, d);
                stored = d;
            };
        }
        if (disposition) {
            // Ignores the ids and returns the last mark, which is enough because each test marks a
            // single block.
            in.assistDisposition = [this](const IDs&) { return stored; };
        }
        if (play) {
            in.onPlayFromSentence = [this](int index, int count) { played.emplace_back(index, count); };
        }
        return in;
    }
};

// Dividers become a dash, so comparing the lists also checks where the dividers stand.
QStringList texts(const CaptionMenus::Items& items)
{
    QStringList result;
    for (const auto& item : items) {
        result << (item.isDivider() ? QStringLiteral("—") : item.text);
    }
    return result;
}

// Runs the first item with this text. A missing text is recorded as a failure without stopping the
// test, so the checks after the call still run.
void choose(const CaptionMenus::Items& items, const QString& text)
{
    for (const auto& item : items) {
        if (item.text == text) {
            item.action();
            return;
        }
    }
    ADD_FAILURE() << "no item " << text.toStdString();
}

Block threeSentences()
{
    Block block;
    block.source = QStringLiteral("はい。そうです。お願いします。");
    block.translation = QStringLiteral("是的。对。拜托了。");
    // The ids are distinct, so a test can tell the last sentence from the others and check that
    // the whole list is passed in order.
    block.sentenceIDs = {SentenceID::make(), SentenceID::make(), SentenceID::make()};
    return block;
}

} // namespace

TEST(CaptionMenusTest, AnswersPassTheLastSentenceAndMarksAllOfThem)
{
    Recorder recorder;
    const CaptionStreamInputs inputs = recorder.inputs(true, true, true, false);
    const Block block = threeSentences();
    const auto items = CaptionMenus::assistMenu(block, inputs);
    EXPECT_EQ(texts(items), (QStringList{"就这段助答", "接着我这段说", "—", "标记为对方说的", "标记为我说的",
                                         "不自动助答这段"}));
    choose(items, QStringLiteral("就这段助答"));
    choose(items, QStringLiteral("接着我这段说"));
    ASSERT_EQ(recorder.assisted.size(), 2u);
    // Both answer items pass the last of the three ids; the flag tells answering this passage
    // (false) from continuing one's own (true).
    EXPECT_EQ(recorder.assisted[0], std::make_pair(block.sentenceIDs[2], false));
    EXPECT_EQ(recorder.assisted[1], std::make_pair(block.sentenceIDs[2], true));

    const std::pair<QString, AssistCaptionDisposition> marks[] = {
        {QStringLiteral("标记为对方说的"), AssistCaptionDisposition::theirs},
        {QStringLiteral("标记为我说的"), AssistCaptionDisposition::mine},
        {QStringLiteral("不自动助答这段"), AssistCaptionDisposition::blocked},
    };
    for (const auto& [text, disposition] : marks) {
        choose(items, text);
        // Guards back(), which must not be called on an empty vector.
        ASSERT_FALSE(recorder.marked.empty());
        EXPECT_EQ(recorder.marked.back(), std::make_pair(block.sentenceIDs, disposition)) << text.toStdString();
    }
}

TEST(CaptionMenusTest, RestoringAutomaticAppearsOnlyAfterAMarkOrWithoutTheReader)
{
    Recorder recorder;
    const Block block = threeSentences();
    const CaptionStreamInputs inputs = recorder.inputs(false, true, true, false);
    const auto before = CaptionMenus::assistMenu(block, inputs);
    EXPECT_EQ(texts(before), (QStringList{"标记为对方说的", "标记为我说的", "不自动助答这段"}))
        << "without an answer callback the menu starts with the marks";
    // Runs the marking callback, which changes the stored mark from automatic to mine.
    choose(before, QStringLiteral("标记为我说的"));

    // The menu is built again because the items reflect the mark at the time of building; `before`
    // does not gain an entry.
    const auto after = CaptionMenus::assistMenu(block, inputs);
    EXPECT_EQ(texts(after).last(), QStringLiteral("恢复自动判断"));
    choose(after, QStringLiteral("恢复自动判断"));
    // Restoring is itself a mark, automatic, sent for the same ids. Once it is stored, the entry
    // disappears from the next menu.
    EXPECT_EQ(recorder.marked.back(), std::make_pair(block.sentenceIDs, AssistCaptionDisposition::automatic));
    EXPECT_FALSE(texts(CaptionMenus::assistMenu(block, inputs)).contains(QStringLiteral("恢复自动判断")));

    // The stored mark is automatic again, but without the reading callback the menu cannot know
    // that, so it offers to restore.
    const CaptionStreamInputs unread = recorder.inputs(false, true, false, false);
    EXPECT_EQ(texts(CaptionMenus::assistMenu(block, unread)).last(), QStringLiteral("恢复自动判断"));
}

TEST(CaptionMenusTest, MarksNeedASentenceAndTheMarkCallback)
{
    Recorder recorder;
    Block noSentences = threeSentences();
    noSentences.sentenceIDs.clear();
    // Without sentences there is nothing to pass on, so the answer items go as well, although
    // their callback is set.
    EXPECT_TRUE(CaptionMenus::assistMenu(noSentences, recorder.inputs(true, true, true, true)).empty());
    // The marking callback decides over the whole assist menu: without it even the answer items
    // are left out.
    EXPECT_TRUE(CaptionMenus::assistMenu(threeSentences(), recorder.inputs(true, false, true, true)).empty());
    // The context menu then holds only copying and playback.
    EXPECT_EQ(texts(CaptionMenus::blockMenu(noSentences, 0, 1, recorder.inputs(true, true, true, true))),
              (QStringList{"复制译文", "复制原文", "复制双语", "从这句开始播放"}));
}

TEST(CaptionMenusTest, ContextMenuOffersCopiesByPresenceAndPlaysFromItsRow)
{
    Recorder recorder;
    struct Case {
        std::optional<QString> source;
        std::optional<QString> translation;
        QStringList items;
    };
    const Case cases[] = {
        {u"はい"_s, u"好的"_s, {"复制译文", "复制原文", "复制双语"}},
        {std::nullopt, u"好的"_s, {"复制译文"}},
        {u"はい"_s, std::nullopt, {"复制原文"}},
        {u""_s, u""_s, {"复制译文", "复制原文", "复制双语"}}, // present but empty still counts
        {std::nullopt, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        Block block;
        block.source = c.source;
        block.translation = c.translation;
        EXPECT_EQ(texts(CaptionMenus::blockMenu(block, 0, 1, recorder.inputs(false, false, false, false))), c.items);
    }

    Block block = threeSentences();
    // Row 3 of 10: the playback item must hand back exactly this pair, as checked at the end.
    const auto items = CaptionMenus::blockMenu(block, 3, 10, recorder.inputs(true, true, true, true));
    EXPECT_EQ(texts(items), (QStringList{"就这段助答", "接着我这段说", "—", "标记为对方说的", "标记为我说的",
                                         "不自动助答这段", "—", "复制译文", "复制原文", "复制双语",
                                         "从这句开始播放"}));
    choose(items, QStringLiteral("从这句开始播放"));
    EXPECT_EQ(recorder.played, (std::vector<std::pair<int, int>>{{3, 10}}));
}

TEST(CaptionMenusTest, CopyingLeavesExactlyThePlainTextOnTheClipboard)
{
    Block block;
    block.source = QStringLiteral("はい");
    block.translation = QStringLiteral("好的");
    const auto items = CaptionMenus::blockMenu(block, 0, 1, CaptionStreamInputs{});
    QClipboard* clipboard = QApplication::clipboard();
    // setMimeData() takes ownership, so this is not deleted here. The HTML is planted so that a
    // copy that replaced the text alone would be noticed.
    auto* rich = new QMimeData;
    rich->setHtml(QStringLiteral("<b>旧的</b>"));
    rich->setText(QStringLiteral("旧的"));
    clipboard->setMimeData(rich);

    choose(items, QStringLiteral("复制双语"));
    // The source comes first, then a line break, then the translation, the reverse of the order of
    // the copy items in the menu.
    EXPECT_EQ(clipboard->text(), QStringLiteral("はい\n好的"));
    EXPECT_FALSE(clipboard->mimeData()->hasHtml()) << "nothing else stays on the clipboard";
    choose(items, QStringLiteral("复制原文"));
    EXPECT_EQ(clipboard->text(), QStringLiteral("はい"));
    choose(items, QStringLiteral("复制译文"));
    EXPECT_EQ(clipboard->text(), QStringLiteral("好的"));
}

TEST(CaptionMenusTest, FilledMenusHoldPlainItemsAndSeparators)
{
    // Declared before the menu, so it is destroyed after the actions that call into it.
    Recorder recorder;
    QMenu menu;
    CaptionMenus::fill(menu, CaptionMenus::blockMenu(threeSentences(), 1, 2, recorder.inputs(false, true, true, true)));
    const QList<QAction*> actions = menu.actions();
    // Three marks, a divider, three copies and playback make eight. There is no answer callback,
    // so the divider after the answer items is missing, and the one before the copies has index 3.
    ASSERT_EQ(actions.size(), 8);
    EXPECT_TRUE(actions[3]->isSeparator());
    for (QAction* action : actions) {
        EXPECT_FALSE(action->isCheckable());
        EXPECT_TRUE(action->icon().isNull());
    }
    // Triggering the QAction goes through the filled menu, which shows that the item's action was
    // connected and not just its text copied.
    actions.last()->trigger();
    EXPECT_EQ(recorder.played, (std::vector<std::pair<int, int>>{{1, 2}}));
}
