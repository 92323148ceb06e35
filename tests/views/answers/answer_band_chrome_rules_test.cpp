/*
 * Checks the rules for the frame around the answer band: how tall it is drawn, what dragging it
 * does, its padding, and the texts, buttons and indicators of its header. The rules are static
 * functions of plain inputs, so no widget is built and no state passes from one test to the next.
 * Where there are several cases, a local table pairs inputs with expected results and a loop runs
 * them through the rule. Two rules belong together: lipShare turns a drag into a share of the
 * pane, and drawnHeight turns a share back into pixels.
 */
#include "views/answers/answer_band_chrome_rules.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

using Rules = AnswerBandChromeRules;

// An empty list gives an answer without replies, the case in which there is nothing to copy. Ids
// are random, so compare texts rather than whole answers.
ResponseSuggestion answerWith(const QStringList& replies)
{
    ResponseSuggestion a;
    a.id = QUuid::createUuid();
    a.round = 1;
    for (const QString& text : replies) {
        a.replies.push_back(SuggestedReply{QUuid::createUuid(), text, QStringLiteral("译")});
    }
    return a;
}

} // namespace

TEST(AnswerBandChromeRulesTest, TheBandTakesItsShareOfThePaneBetweenTwoHundredAndTheCaptionsRoom)
{
    struct Case {
        double pane;
        double share;
        double expected;
    };
    // The share counts as at least 0.25 and at most 0.6: on a pane of 1000, 0.2 gives 250 and 0.9
    // gives 600. The captions keep 280: a pane of 480 at 0.5 would give 240 but is cut to 200,
    // while 700 at 0.6 gives 420 and just fits. The minimum of 200 wins over these limits, so a
    // pane of 300, or even 0, still gets 200.
    const Case cases[] = {
        {800, 0.5, 400},   {480, 0.5, 200},  {300, 0.5, 200}, {1200, 0.5, 600},
        {1000, 0.2, 250},  {1000, 0.25, 250}, {1000, 0.9, 600}, {1000, 0.6, 600},
        {1000, 0.45, 450}, {0, 0.5, 200},     {700, 0.6, 420},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pane " << c.pane << " share " << c.share);
        const auto height = Rules::drawnHeight(true, c.share, c.pane);
        // ASSERT leaves the test at once, so an empty optional is not dereferenced on the next
        // line.
        ASSERT_TRUE(height);
        EXPECT_DOUBLE_EQ(*height, c.expected);
    }
    EXPECT_FALSE(Rules::drawnHeight(false, 0.5, 800)) << "an empty band keeps its natural height";
}

TEST(AnswerBandChromeRulesTest, TheLipStoresTheShareFromTheDragsBaseHeightPulledAwayFromTheBand)
{
    struct Case {
        const char* what;
        double base;
        double dy;
        bool onTop;
        double pane;
        std::optional<double> expected;
    };
    // A positive dy is a downward drag. On top that enlarges the band, (400 + 100) / 1000 = 0.5;
    // below, the sign turns, (400 - 100) / 1000 = 0.3. Results are clamped to 0.25 to 0.6, so 300
    // up on top gives 0.1 and is stored as 0.25, and 300 down gives 0.7 and is stored as 0.6.
    // Without a positive pane height there is nothing to divide by, so no share results.
    const Case cases[] = {
        {"on top, 100 down", 400, 100, true, 1000, 0.5},
        {"on top, 300 up", 400, -300, true, 1000, 0.25},
        {"below, 100 up", 400, -100, false, 1000, 0.5},
        {"below, 100 down", 400, 100, false, 1000, 0.3},
        {"not capped by the captions' room", 400, 300, true, 1000, 0.6},
        {"pane 0", 400, 100, true, 0, std::nullopt},
        {"negative pane", 400, 100, true, -5, std::nullopt},
        {"exactly a quarter", 200, 50, true, 1000, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto share = Rules::lipShare(c.base, c.dy, c.onTop, c.pane);
        // Presence is compared first, so that the check below may dereference both optionals once
        // share is set.
        ASSERT_EQ(share.has_value(), c.expected.has_value());
        if (share) {
            EXPECT_DOUBLE_EQ(*share, *c.expected);
        }
    }
}

TEST(AnswerBandChromeRulesTest, AGripDragChangesSidesFromFortyFourPixels)
{
    struct Case {
        bool onTop;
        double dy;
        bool expected;
    };
    // Only movement toward the other side counts, and 44 itself is enough: a band on top moves
    // below at +44, one below moves up at -44. Dragging toward its own side, such as -200 on top,
    // changes nothing.
    const Case cases[] = {
        {true, 43, true},   {true, 44, false},  {true, -200, true}, {true, -44, true},
        {false, -44, true}, {false, -43, false}, {false, 44, false}, {false, 500, false}, {false, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Rules::onTopAfterMove(c.onTop, c.dy), c.expected) << "onTop " << c.onTop << " dy " << c.dy;
    }
}

TEST(AnswerBandChromeRulesTest, TheBandIsPaddedAwayFromTheWindowEdgeItFaces)
{
    // QMargins takes left, top, right, bottom, so only the second and fourth numbers depend on the
    // side; left and right stay 12.
    EXPECT_EQ(Rules::containerPadding(true), QMargins(12, 12, 12, 8));
    EXPECT_EQ(Rules::containerPadding(false), QMargins(12, 0, 12, 12));
}

TEST(AnswerBandChromeRulesTest, StatusAndHeaderFollowTheSituation)
{
    const ResponseSuggestion last = answerWith({QStringLiteral("来週です。"), QStringLiteral("はい。")});
    const ResponseSuggestion bare = answerWith({});
    struct Case {
        const char* what;
        Rules::HeaderInputs in;
        Rules::Header expected;
    };
    // Fields that a case does not set keep Header's defaults, so the comparisons also catch a
    // button, hint or dot that should be absent.
    auto header = [](QString status) {
        Rules::Header h;
        h.status = std::move(status);
        return h;
    };
    std::vector<Case> cases;
    {
        Case c{"pinned, even while a request runs", {}, header(QStringLiteral("正在读旧答"))};
        // HeaderInputs is filled by position, and swapped neighbouring bools would still compile,
        // so its member order matters here. The third flag is the pin, the fourth and fifth a
        // running request and an awaited answer, the sixth live, the seventh the key. The pin
        // outranks the work in progress: no spinner, and the latest button instead of the another
        // button.
        c.in = {3, true, true, true, true, false, true, true, last};
        c.expected.roundCount = QStringLiteral("3 轮");
        c.expected.latestButton = true;
        // Only the first reply is copied; the second one of the same answer is left out.
        c.expected.copyText = QStringLiteral("来週です。");
        cases.push_back(c);
    }
    {
        Case c{"thinking with rounds", {}, header(QStringLiteral("正在想…"))};
        // A single round gets no round count; the cases with 2 and 3 rounds do. The another button
        // stays visible during a request but is disabled.
        c.in = {1, true, false, true, false, false, true, true, last};
        c.expected.spinner = true;
        c.expected.anotherButton = true;
        c.expected.copyText = QStringLiteral("来週です。");
        cases.push_back(c);
    }
    {
        Case c{"thinking without rounds", {}, header(QStringLiteral("正在想…"))};
        // Awaiting an answer counts as thinking even though no request is running yet.
        c.in = {0, false, false, false, true, false, true, false, std::nullopt};
        c.expected.spinner = true;
        c.expected.hint = QStringLiteral("开始助答后，对方说完一段就会自动出回答");
        cases.push_back(c);
    }
    {
        Case c{"answers shown", {}, header(QStringLiteral("现在可以这么说"))};
        c.in = {2, true, false, false, false, false, true, true, last};
        c.expected.roundCount = QStringLiteral("2 轮");
        c.expected.anotherButton = true;
        c.expected.anotherEnabled = true;
        c.expected.copyText = QStringLiteral("来週です。");
        cases.push_back(c);
    }
    {
        Case c{"an answer without replies copies nothing", {}, header(QStringLiteral("现在可以这么说"))};
        // The another button depends on there being an answer, the copy text on that answer having
        // a reply.
        c.in = {1, true, false, false, false, false, true, true, bare};
        c.expected.anotherButton = true;
        c.expected.anotherEnabled = true;
        cases.push_back(c);
    }
    {
        Case c{"awaiting the answer, live", {}, header(QStringLiteral("正在想…"))};
        // Thinking outranks live for the status text, yet the live dot stays on beside the
        // spinner.
        c.in = {1, true, false, false, true, true, true, true, last};
        c.expected.liveDot = true;
        c.expected.spinner = true;
        c.expected.anotherButton = true;
        c.expected.copyText = QStringLiteral("来週です。");
        cases.push_back(c);
    }
    {
        Case c{"live with none", {}, header(QStringLiteral("正在听"))};
        c.in = {0, false, false, false, false, true, true, false, std::nullopt};
        c.expected.liveDot = true;
        c.expected.hint = QStringLiteral("对方说完一段，这里出你可以直接念的回答");
        c.expected.tryButton = QStringLiteral("答刚才那句");
        c.expected.tryEnabled = true;
        cases.push_back(c);
    }
    {
        Case c{"any other, without a key", {}, header(QStringLiteral("助答"))};
        // Without a key the try button is still shown, but tryEnabled stays false.
        c.in = {0, false, false, false, false, false, false, false, std::nullopt};
        c.expected.hint = QStringLiteral("开始助答后，对方说完一段就会自动出回答");
        c.expected.tryButton = QStringLiteral("用这条记录试一次");
        cases.push_back(c);
    }
    {
        Case c{"answers shown, without a key", {}, header(QStringLiteral("现在可以这么说"))};
        // The key matters only for asking again: the button is disabled, while copying the
        // existing reply still works.
        c.in = {1, true, false, false, false, false, false, true, last};
        c.expected.anotherButton = true;
        c.expected.copyText = QStringLiteral("来週です。");
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Rules::Header got = Rules::header(c.in);
        EXPECT_EQ(got.status, c.expected.status);
        EXPECT_EQ(got.liveDot, c.expected.liveDot);
        EXPECT_EQ(got.spinner, c.expected.spinner);
        EXPECT_EQ(got.hint, c.expected.hint);
        EXPECT_EQ(got.roundCount, c.expected.roundCount);
        EXPECT_EQ(got.tryButton, c.expected.tryButton);
        EXPECT_EQ(got.tryEnabled, c.expected.tryEnabled);
        EXPECT_EQ(got.anotherButton, c.expected.anotherButton);
        EXPECT_EQ(got.anotherEnabled, c.expected.anotherEnabled);
        EXPECT_EQ(got.latestButton, c.expected.latestButton);
        EXPECT_EQ(got.copyText, c.expected.copyText);
    }
}

TEST(AnswerBandChromeRulesTest, TheErrorLineShowsOnlyWhileNothingRunsAndNothingIsPinned)
{
    struct Case {
        bool error, suggesting, awaiting, pinned, shown;
    };
    // The error flag is necessary but not sufficient; the last three rows show that a running
    // request, an awaited answer or a pin each hides the line on its own.
    const Case cases[] = {
        {true, false, false, false, true}, {false, false, false, false, false}, {true, true, false, false, false},
        {true, false, true, false, false}, {true, false, false, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Rules::showsErrorLine(c.error, c.suggesting, c.awaiting, c.pinned), c.shown)
            << c.error << c.suggesting << c.awaiting << c.pinned;
    }
    // With the first argument set, the first two members turn false whatever the other arguments
    // say, and the third turns true. Otherwise the first member is true for either remaining
    // argument, and the second only for the last one.
    EXPECT_EQ(Rules::activity(true, true, true), (Rules::Activity{false, false, true}));
    EXPECT_EQ(Rules::activity(false, false, true), (Rules::Activity{true, true, false}));
    EXPECT_EQ(Rules::activity(false, true, false), (Rules::Activity{true, false, false}));
}

TEST(AnswerBandChromeRulesTest, TheSwitchNamesTheReplyLanguage)
{
    using Resolved = ReplyLanguage::Resolved;
    struct Case {
        ReplyLanguage setting;
        Resolved inUse;
        QString label;
        QString description;
    };
    // The language in use matters only for the automatic setting, where it follows the dot. A
    // fixed setting ignores it: Japanese stays 日 although Chinese is in use. The description
    // depends on the setting alone.
    const Case cases[] = {
        {ReplyLanguage::auto_, Resolved::chinese, QStringLiteral("自动·中"),
         QStringLiteral("跟着对方刚说的那句话的语言走——中途换语言也跟着换")},
        {ReplyLanguage::auto_, Resolved::japanese, QStringLiteral("自动·日"),
         QStringLiteral("跟着对方刚说的那句话的语言走——中途换语言也跟着换")},
        {ReplyLanguage::japanese, Resolved::chinese, QStringLiteral("日"), QStringLiteral("始终给日语，不管对方说什么")},
        {ReplyLanguage::chinese, Resolved::japanese, QStringLiteral("中"), QStringLiteral("始终给中文，不再出日语")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Rules::shortLabel(c.setting, c.inUse), c.label);
        EXPECT_EQ(Rules::languageDescription(c.setting), c.description);
    }
    // Index 2 comes right after the two characters of 自动. The code point is spelled out because
    // other middle dots look nearly the same in a string literal.
    EXPECT_EQ(Rules::shortLabel(ReplyLanguage::auto_, Resolved::chinese).at(2), QChar(0x00B7));
    EXPECT_EQ(Rules::languageTitle(ReplyLanguage::auto_), QStringLiteral("自动"));
    EXPECT_EQ(Rules::languageTitle(ReplyLanguage::japanese), QStringLiteral("日语"));
    EXPECT_EQ(Rules::languageTitle(ReplyLanguage::chinese), QStringLiteral("中文"));
}

TEST(AnswerBandChromeRulesTest, TheThreeButtonsAskAsAButtonStartedReplacingNewRound)
{
    struct Case {
        Rules::Button button;
        std::optional<QString> label;
        bool resending;
    };
    // The buttons differ only in label and resending; the remaining flags are checked as the same
    // for all three. Only retry sends the earlier request again, and tryAnswer carries no label at
    // all.
    const Case cases[] = {
        {Rules::Button::tryAnswer, std::nullopt, false},
        {Rules::Button::another, QStringLiteral("再想一个"), false},
        {Rules::Button::retry, QStringLiteral("重试"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.value_or(QStringLiteral("try")).toStdString());
        const AnswerRequest r = Rules::request(c.button);
        EXPECT_TRUE(r.replacingInFlight);
        EXPECT_FALSE(r.continuingRound);
        EXPECT_FALSE(r.draftOnly);
        EXPECT_FALSE(r.expanding);
        EXPECT_TRUE(r.startedByButton);
        EXPECT_EQ(r.labelled, c.label);
        EXPECT_FALSE(r.answering);
        EXPECT_FALSE(r.answeringRecordedSegment);
        EXPECT_EQ(r.resending, c.resending);
        EXPECT_FALSE(r.manualContinuation);
    }
}
