/*
 * Checks how a flat list of answers becomes what the answer band shows. Answers are first grouped
 * into rounds, then one round is chosen as current and the others as history, and further rules
 * pick the question, labels, sizes, warnings, progress text and follow-up menus for them. The
 * rules are static functions over plain values, and rounds are passed on as indexes into the
 * grouped list, so an index is meaningful only with the list it came from. Each test builds its
 * own answers through a small helper and compares results case by case.
 */
#include "views/answers/answer_band_rules.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

using BandRules = AnswerBandRules;
using Kind = AnswerKind;
using Lang = ReplyLanguage::Resolved;

// Builds an answer with a fresh random id, so two calls with the same arguments still give
// different answers. The language is left at its default; tests that need Chinese set it
// afterwards. With replies at 0 the answer is empty, which several rules treat specially.
ResponseSuggestion answer(qint64 round, Kind kind = Kind::considered(), std::optional<QString> question = std::nullopt,
                          int replies = 1)
{
    ResponseSuggestion a;
    a.id = QUuid::createUuid();
    a.round = round;
    a.kind = kind;
    a.question = std::move(question);
    for (int i = 0; i < replies; ++i) {
        a.replies.push_back(SuggestedReply{QUuid::createUuid(), QStringLiteral("はい%1").arg(i), QStringLiteral("是")});
    }
    return a;
}

// Takes the number from the first answer, which is enough because a round holds answers of one
// number. It relies on no round being empty, since front() on an empty vector is undefined.
std::vector<qint64> roundNumbers(const std::vector<BandRules::Round>& rounds)
{
    std::vector<qint64> numbers;
    for (const BandRules::Round& round : rounds) {
        numbers.push_back(round.answers.front().round);
    }
    return numbers;
}

} // namespace

TEST(AnswerBandRulesTest, OnlyNeighbouringAnswersOfOneRoundAreGrouped)
{
    struct Case {
        std::vector<qint64> history;
        std::vector<qint64> rounds;
        std::vector<std::size_t> sizes;
    };
    // Grouping looks only at the neighbour, not at the whole list: 3, 4, 3 gives three rounds, two
    // of them numbered 3. The order of the history is kept, and an empty history gives no rounds.
    const Case cases[] = {
        {{}, {}, {}},
        {{1, 1, 2}, {1, 2}, {2, 1}},
        {{3, 4, 3}, {3, 4, 3}, {1, 1, 1}},
        {{5, 5, 5}, {5}, {3}},
    };
    for (const Case& c : cases) {
        std::vector<ResponseSuggestion> history;
        for (qint64 r : c.history) {
            history.push_back(answer(r));
        }
        const auto rounds = BandRules::rounds(history);
        EXPECT_EQ(roundNumbers(rounds), c.rounds);
        std::vector<std::size_t> sizes;
        for (const auto& round : rounds) {
            sizes.push_back(round.answers.size());
            // A round takes its id from its first answer, so the id stays the same when later
            // answers join the round. A pin is matched against this id.
            EXPECT_EQ(round.id(), round.answers.front().id);
        }
        EXPECT_EQ(sizes, c.sizes);
    }
}

TEST(AnswerBandRulesTest, TheNewestRoundIsCurrentAndTheOthersFormTheHistoryNewestFirst)
{
    // 1, 1, 2: round 2 is current, round 1 the history.
    std::vector<ResponseSuggestion> history{answer(1, Kind::quick()), answer(1), answer(2, Kind::quick())};
    auto rounds = BandRules::rounds(history);
    // The arguments are the rounds, the index of a pinned round if there is one, and whether a
    // pending question is being shown. Results are indexes too: current is 1 here because two
    // answers of round 1 share index 0.
    BandRules::Exchanges ex = BandRules::exchanges(rounds, std::nullopt, false);
    EXPECT_EQ(ex.current, std::optional<std::size_t>(1));
    EXPECT_EQ(ex.history, (std::vector<std::size_t>{0}));
    EXPECT_TRUE(ex.allowsActions);
    EXPECT_FALSE(ex.reviewing);

    // 3, 4, 3: the late answer of round 3 forms the newest round.
    rounds = BandRules::rounds({answer(3), answer(4), answer(3)});
    ex = BandRules::exchanges(rounds, std::nullopt, false);
    EXPECT_EQ(ex.current, std::optional<std::size_t>(2));
    EXPECT_EQ(ex.history, (std::vector<std::size_t>{1, 0}));

    // Pinned: the pinned round is current without actions; the newest stays in the history.
    ex = BandRules::exchanges(rounds, 0, false);
    EXPECT_EQ(ex.current, std::optional<std::size_t>(0));
    EXPECT_FALSE(ex.allowsActions);
    EXPECT_TRUE(ex.reviewing);
    EXPECT_EQ(ex.history, (std::vector<std::size_t>{2, 1}));

    // A pending question shown: every round is history.
    ex = BandRules::exchanges(rounds, std::nullopt, true);
    EXPECT_EQ(ex.history, (std::vector<std::size_t>{2, 1, 0}));

    // With no rounds there is no last index to take, so current must be empty instead of wrapping
    // around below zero.
    ex = BandRules::exchanges({}, std::nullopt, false);
    EXPECT_FALSE(ex.current);
    EXPECT_TRUE(ex.history.empty());
}

TEST(AnswerBandRulesTest, TheQuestionComesFromTheFirstNonQuickAnswerElseTheLastWithOne)
{
    const QString early = QStringLiteral("早い質問");
    const QString late = QStringLiteral("遅い質問");
    struct Case {
        const char* name;
        std::vector<ResponseSuggestion> answers;
        std::optional<QString> question;
    };
    // Takes its argument by value and returns the changed copy, so the flag can be set inside an
    // initializer list.
    auto mine = [](ResponseSuggestion a) {
        a.questionIsMine = true;
        return a;
    };
    // Quick answers are passed over as long as another kind has a question. In the follow-up case
    // the considered answer holds an empty string, which counts as no question, so the search goes
    // on to the expansion and finds late. With quick answers only, the search takes the last one
    // that has a question: the third has none, so the second wins.
    const Case cases[] = {
        {"quick alone", {answer(1, Kind::quick(), early)}, early},
        {"a later considered question wins", {answer(1, Kind::quick(), early), answer(1, Kind::considered(), late)}, late},
        {"a follow-up's question wins",
         {answer(1, Kind::quick(), early), answer(1, Kind::considered(), QString()),
          answer(1, Kind::expansion(QStringLiteral("更客气")), late)},
         late},
        {"the first non-quick wins over a later one",
         {answer(1, Kind::considered(), early), answer(1, Kind::expansion(QStringLiteral("短一点")), late)},
         early},
        {"quick answers only: the last",
         {answer(1, Kind::quick(), early), answer(1, Kind::quick(), late), answer(1, Kind::quick())},
         late},
        {"no question", {answer(1), answer(1, Kind::considered(), QString())}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto q = BandRules::question(c.answers);
        // The result carries more than the text, so only its text is compared, and a missing
        // question maps to nullopt.
        EXPECT_EQ(q ? std::optional<QString>(q->text) : std::nullopt, c.question) << c.name;
        EXPECT_FALSE(BandRules::questionIsMine(c.answers)) << c.name;
    }
    // Mine follows the same pick.
    EXPECT_TRUE(BandRules::questionIsMine({answer(1, Kind::quick(), early), mine(answer(1, Kind::considered(), late))}));
    // The flag sits on the quick answer, but the considered answer supplies the question, so the
    // flag does not count.
    EXPECT_FALSE(BandRules::questionIsMine({mine(answer(1, Kind::quick(), early)), answer(1, Kind::considered(), late)}));
}

TEST(AnswerBandRulesTest, AQuestionsTranslationShowsOnlyUnderTheOtherLanguage)
{
    const QString japanese = QStringLiteral("お誕生日はいつですか");
    const QString chinese = QStringLiteral("你的生日是什么时候");
    struct Case {
        QString text;
        std::optional<QString> translation;
        TargetLanguage reading;
        bool shown;
    };
    // No language is passed for the question, so the rule has to tell it from the text. The
    // translation appears only if the question is not already in the reader's language. A
    // translation equal to the question, an empty one and a missing one are all left out.
    const Case cases[] = {
        {japanese, chinese, TargetLanguage::simplifiedChinese, true},
        {japanese, chinese, TargetLanguage::japanese, false},
        {chinese, japanese, TargetLanguage::japanese, true},
        {chinese, japanese, TargetLanguage::simplifiedChinese, false},
        {japanese, japanese, TargetLanguage::simplifiedChinese, false},
        {japanese, QString(), TargetLanguage::simplifiedChinese, false},
        {japanese, std::nullopt, TargetLanguage::simplifiedChinese, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BandRules::showsQuestionTranslation(c.text, c.translation, c.reading), c.shown) << c.text.toStdString();
    }
}

TEST(AnswerBandRulesTest, WidthsChooseTheArrangementTheSideColumnAndTheReplySize)
{
    struct Case {
        double width;
        bool wide;
        double side;
        double latestReply;
    };
    // The wide arrangement starts at exactly 878. The side column is held between 260 and 340; in
    // between, 1000 gives 292.8, which is 30 percent of 1000 less 24. Only the latest reply grows
    // with the arrangement, from 22 to 24, while older ones stay at 15.
    const Case cases[] = {
        {877.9, false, 260, 22}, {878, true, 260, 24}, {1158, true, 340, 24},
        {1200, true, 340, 24},   {1000, true, 292.8, 24}, {0, false, 260, 22},
    };
    for (const Case& c : cases) {
        const auto widths = BandRules::roundWidths(c.width);
        EXPECT_EQ(widths.wide, c.wide) << c.width;
        EXPECT_NEAR(widths.side, c.side, 1e-9) << c.width;
        EXPECT_EQ(BandRules::replySize(true, widths.wide), c.latestReply) << c.width;
        EXPECT_EQ(BandRules::replySize(false, widths.wide), 15) << c.width;
    }
    // A negative width, as may occur before layout, must not produce a negative inner width.
    EXPECT_EQ(BandRules::roundWidths(-50).inner, 0);
}

TEST(AnswerBandRulesTest, LabelInsetsLineTheLabelUpWithTheFirstLine)
{
    struct Case {
        double size;
        Lang language;
        double inset;
    };
    // The Chinese figures fit 0.55 * (size - 9.5), never below 0: at 24 that is 7.975, at 9 it
    // would be -0.275 and becomes 0. Japanese adds 0.54 of the size after that limit: 7.975 +
    // 12.96 = 20.935 at 24, and 0 + 4.86 at 9. Limiting the sum instead would give 4.585 for the
    // last case.
    const Case cases[] = {
        {24, Lang::japanese, 20.935}, {24, Lang::chinese, 7.975}, {9, Lang::chinese, 0}, {9, Lang::japanese, 4.86},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(BandRules::labelInset(c.size, c.language), c.inset, 1e-9) << c.size;
    }
    // The question label follows the same line as Chinese replies: 0.55 * (14 - 9.5) = 2.475, and
    // 0 for sizes under 9.5.
    EXPECT_NEAR(BandRules::questionLabelInset(14), 2.475, 1e-9);
    EXPECT_EQ(BandRules::questionLabelInset(8), 0);
}

TEST(AnswerBandRulesTest, VisibilityAndTheShownPendingQuestion)
{
    const std::vector<BandRules::Round> none;
    const auto rounds = BandRules::rounds({answer(1), answer(2)});
    const PendingQuestion pending{3, QStringLiteral("质问"), QStringLiteral("問い")};
    struct Case {
        const char* name;
        // Points at one of the two vectors above, which outlive the table, so the rounds are not
        // copied and their ids stay those used for the pins.
        const std::vector<BandRules::Round>* rounds;
        std::optional<QUuid> focused;
        std::optional<PendingQuestion> pendingQuestion;
        std::optional<int> shownPending;
        AppMode mode;
        BandRules::Body body;
    };
    // A pending question is shown only once its round, 3, has been accepted as shownPending; no
    // value or 2 leaves it out. A pin that matches a round yields that round's index and hides the
    // question, while an unknown id acts like no pin. The first flag of Body is true when there
    // are rounds or a shown question; the second is also true in assist mode with nothing to show.
    const Case cases[] = {
        {"interpret, no answers", &none, std::nullopt, std::nullopt, std::nullopt, AppMode::interpret,
         {std::nullopt, std::nullopt, false, false}},
        {"assist, no answers", &none, std::nullopt, std::nullopt, std::nullopt, AppMode::assist,
         {std::nullopt, std::nullopt, false, true}},
        {"interpret with answers", &rounds, std::nullopt, std::nullopt, std::nullopt, AppMode::interpret,
         {std::nullopt, std::nullopt, true, true}},
        {"pending not accepted yet", &rounds, std::nullopt, pending, std::nullopt, AppMode::assist,
         {std::nullopt, std::nullopt, true, true}},
        {"pending accepted", &none, std::nullopt, pending, 3, AppMode::record, {std::nullopt, pending, true, true}},
        {"another round accepted", &rounds, std::nullopt, pending, 2, AppMode::assist,
         {std::nullopt, std::nullopt, true, true}},
        {"pinned hides the pending question", &rounds, rounds[0].id(), pending, 3, AppMode::assist,
         {0, std::nullopt, true, true}},
        {"a stale pin is ignored", &rounds, QUuid::createUuid(), pending, 3, AppMode::assist,
         {std::nullopt, pending, true, true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BandRules::body(*c.rounds, c.focused, c.pendingQuestion, c.shownPending, c.mode), c.body) << c.name;
    }
}

TEST(AnswerBandRulesTest, TheWaitShowsTheFirstQuestionLateAndAFollowingOneAtOnce)
{
    using Step = BandRules::WaitStep;
    struct Case {
        std::optional<int> pendingRound;
        std::optional<int> shown;
        Step step;
    };
    // Nothing pending clears the display whatever was shown before. The same round is kept, so a
    // repeated call does not restart the wait. The delay applies only when no question is on
    // screen; replacing round 2 by round 3 happens at once.
    const Case cases[] = {
        {std::nullopt, std::nullopt, Step::clear}, {std::nullopt, 2, Step::clear}, {2, 2, Step::keep},
        {2, std::nullopt, Step::waitThenShow},     {3, 2, Step::showNow},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BandRules::waitStep(c.pendingRound, c.shown), c.step);
    }
}

TEST(AnswerBandRulesTest, TheAnswerColumnHoldsSupersededDraftsAndLabelsKinds)
{
    using Entry = BandRules::ColumnEntry;
    struct Case {
        const char* name;
        std::vector<Kind> kinds;
        std::vector<Entry> entries;
    };
    const Kind more = Kind::expansion(QStringLiteral("更客气"));
    // An entry holds three flags: superseded, last in the column, and labelled. A draft is
    // superseded once a considered answer follows it, and then loses its label. A considered
    // answer alone needs no label, but gets one as soon as it shares the column with another
    // answer. A draft or a follow-up is labelled even when alone.
    const Case cases[] = {
        {"quick alone", {Kind::quick()}, {{false, true, true}}},
        {"considered alone", {Kind::considered()}, {{false, true, false}}},
        {"quick then considered", {Kind::quick(), Kind::considered()}, {{true, false, false}, {false, true, true}}},
        {"considered then follow-up", {Kind::considered(), more}, {{false, false, true}, {false, true, true}}},
        {"follow-up alone", {more}, {{false, true, true}}},
    };
    for (const Case& c : cases) {
        std::vector<ResponseSuggestion> answers;
        for (const Kind& kind : c.kinds) {
            answers.push_back(answer(1, kind));
        }
        EXPECT_EQ(BandRules::answerColumn(answers), c.entries) << c.name;
    }
}

TEST(AnswerBandRulesTest, TheProgressRowSaysWhatIsComing)
{
    const std::vector<ResponseSuggestion> quick{answer(1, Kind::quick())};
    const std::vector<ResponseSuggestion> considered{answer(1)};
    const std::vector<ResponseSuggestion> none;
    const QString soon = QStringLiteral("想好的那句马上到…");
    const QString thinking = QStringLiteral("正在想…");
    struct Case {
        const std::vector<ResponseSuggestion>* answers;
        bool showsProgress, isSuggesting, awaits;
        std::optional<QString> text;
    };
    // A text needs progress to be wanted, a request to be running and no answer to be awaited; the
    // last three cases each break one of these conditions. The promise that the considered reply
    // is about to arrive is made only when a quick answer is already there. With no answers, or a
    // considered one, the plain thinking text is used.
    const Case cases[] = {
        {&quick, true, true, false, soon},          {&considered, true, true, false, thinking},
        {&none, true, true, false, thinking},       {&quick, false, true, false, std::nullopt},
        {&quick, true, false, false, std::nullopt}, {&quick, true, true, true, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BandRules::progressText(*c.answers, c.showsProgress, c.isSuggesting, c.awaits), c.text);
    }
}

TEST(AnswerBandRulesTest, AtMostOneWarningAndNoneWithoutReplies)
{
    auto flagged = [](bool unclear, bool judged, int replies) {
        ResponseSuggestion a = answer(1, Kind::considered(), std::nullopt, replies);
        a.isUnclear = unclear;
        a.questionJudgedUnclear = judged;
        return a;
    };
    // Both flags are set, and the one on the answer itself wins over the judgement on the
    // question. The two texts say different things: the first says the lines below ask the speaker
    // to repeat, the second that the reply may miss the point.
    const auto both = BandRules::warning(flagged(true, true, 1));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->text, QStringLiteral("没听清——下面是请对方再说一遍的话，不是回答"));
    EXPECT_EQ(both->symbol, QStringLiteral("ear.trianglebadge.exclamationmark"));
    const auto judged = BandRules::warning(flagged(false, true, 1));
    ASSERT_TRUE(judged);
    EXPECT_EQ(judged->text, QStringLiteral("对方这句可能没听清——下面这条也许答非所问，念之前看一眼"));
    EXPECT_EQ(judged->symbol, QStringLiteral("exclamationmark.triangle"));
    EXPECT_FALSE(BandRules::warning(flagged(false, false, 1)));
    // The warnings speak of the lines below them, so without replies neither flag may produce one.
    EXPECT_FALSE(BandRules::warning(flagged(true, true, 0)));
}

TEST(AnswerBandRulesTest, ReplySlotsLabelAndSizeTheReplies)
{
    const ResponseSuggestion three = answer(1, Kind::quick(), std::nullopt, 3);
    // The last argument scales the sizes: 24 * 1.25 = 30 for the first reply and 15 * 1.25 = 18.75
    // for the alternatives. Even in the latest answer only the first reply counts as latest; the
    // others get the small size and the label for an alternative.
    const auto latest = BandRules::replySlots(three, true, true, true, 1.25);
    ASSERT_EQ(latest.size(), 3u);
    EXPECT_EQ(latest[0].label, QStringLiteral("先接住"));
    EXPECT_TRUE(latest[0].warningTint);
    EXPECT_TRUE(latest[0].isLatest);
    EXPECT_DOUBLE_EQ(latest[0].size, 30);
    // The inset is computed from the scaled size, not from 24. The helper set no language, and the
    // Japanese inset is expected.
    EXPECT_DOUBLE_EQ(latest[0].labelInset, BandRules::labelInset(30, Lang::japanese));
    for (std::size_t j : {1u, 2u}) {
        EXPECT_EQ(latest[j].label, QStringLiteral("或者"));
        EXPECT_FALSE(latest[j].warningTint);
        EXPECT_FALSE(latest[j].isLatest);
        EXPECT_DOUBLE_EQ(latest[j].size, 18.75);
    }

    ResponseSuggestion considered = answer(1, Kind::considered(), std::nullopt, 3);
    considered.language = Lang::chinese;
    const auto older = BandRules::replySlots(considered, false, false, false, 1.0);
    // Of the three replies only the first is kept for an older answer. This must be an ASSERT,
    // because the lines below read element 0. The inset is 0.55 * (15 - 9.5) = 3.025, the Chinese
    // value without the Japanese addition.
    ASSERT_EQ(older.size(), 1u);
    EXPECT_FALSE(older[0].label);
    EXPECT_EQ(older[0].size, 15);
    EXPECT_DOUBLE_EQ(older[0].labelInset, 3.025);

    // The fourth argument is the wide arrangement; with it false, the latest reply drops from 24
    // to 22.
    EXPECT_EQ(BandRules::replySlots(considered, true, true, false, 1.0)[0].size, 22);
    EXPECT_TRUE(BandRules::replySlots(answer(1, Kind::considered(), std::nullopt, 0), true, true, true, 1).empty());
}

TEST(AnswerBandRulesTest, AReplysGlossShowsOnlyUnderTheOtherLanguage)
{
    const SuggestedReply reply{QUuid::createUuid(), QStringLiteral("はい"), QStringLiteral("是的")};
    const SuggestedReply bare{QUuid::createUuid(), QStringLiteral("はい"), QString()};
    EXPECT_TRUE(BandRules::showsReplyGloss(reply, Lang::japanese, TargetLanguage::simplifiedChinese));
    // The text is the same as above, but the answer's language is now given as Chinese: unlike for
    // questions, the rule trusts the language passed in and does not look at the text.
    EXPECT_FALSE(BandRules::showsReplyGloss(reply, Lang::chinese, TargetLanguage::simplifiedChinese));
    EXPECT_TRUE(BandRules::showsReplyGloss(reply, Lang::chinese, TargetLanguage::japanese));
    EXPECT_FALSE(BandRules::showsReplyGloss(bare, Lang::japanese, TargetLanguage::simplifiedChinese));
}

TEST(AnswerBandRulesTest, FollowUpsInALinesMenuOnlyForTheLastAnswerWhileNothingRuns)
{
    const std::vector<SuggestionExpansion> offered{SuggestionExpansion::continueOn, SuggestionExpansion::politer};
    const std::vector<ResponseSuggestion> history{answer(1), answer(2)};
    struct Case {
        const char* name;
        const ResponseSuggestion* answer;
        bool suggesting, awaits;
        bool offers;
    };
    // Has round 2 like the last answer but an id of its own, so a matching round number alone must
    // not be enough to get follow-ups.
    const ResponseSuggestion stranger = answer(2);
    const Case cases[] = {
        {"last answer", &history[1], false, false, true},
        {"older answer", &history[0], false, false, false},
        {"not in the history", &stranger, false, false, false},
        {"request running", &history[1], true, false, false},
        {"answer awaited", &history[1], false, true, false},
    };
    for (const Case& c : cases) {
        const auto got = BandRules::expansionsForLine(*c.answer, history, c.suggesting, c.awaits, offered);
        EXPECT_EQ(got, c.offers ? offered : std::vector<SuggestionExpansion>{}) << c.name;
    }
    // An empty history has no last answer to compare with, and the rule must not read one.
    EXPECT_TRUE(BandRules::expansionsForLine(stranger, {}, false, false, offered).empty());
}

TEST(AnswerBandRulesTest, TheLineMenuOffersCopiesThenFollowUps)
{
    using K = BandRules::MenuEntry::Kind;
    // Reduces entries to kind and text so that whole menus can be compared in one line; the
    // follow-up an entry carries is checked separately at the end.
    auto kinds = [](const std::vector<BandRules::MenuEntry>& entries) {
        std::vector<std::pair<K, QString>> out;
        for (const auto& e : entries) {
            out.emplace_back(e.kind, e.text);
        }
        return out;
    };
    ResponseSuggestion withPoints = answer(1);
    withPoints.keyPoints = QStringList{QStringLiteral("先道谢")};
    const ResponseSuggestion plain = answer(1);
    using Items = std::vector<std::pair<K, QString>>;
    EXPECT_EQ(kinds(BandRules::replyMenu(plain, {})), (Items{{K::copyLine, QStringLiteral("复制这句")}}));
    // Order matters: copies come first, then a divider, then follow-ups in the order offered. The
    // second copy entry needs key points, and the divider appears only with follow-ups to
    // separate, as the one-entry menu above shows.
    EXPECT_EQ(kinds(BandRules::replyMenu(withPoints, {SuggestionExpansion::shorter, SuggestionExpansion::politer})),
              (Items{{K::copyLine, QStringLiteral("复制这句")},
                     {K::copyWithKeyPoints, QStringLiteral("连要点一起复制")},
                     {K::divider, QString()},
                     {K::expansion, QStringLiteral("短一点")},
                     {K::expansion, QStringLiteral("更客气")}}));
    // The entry must carry the follow-up itself, not only its caption, so that choosing it can
    // start the right request.
    EXPECT_EQ(BandRules::replyMenu(plain, {SuggestionExpansion::narrow}).back().expansion, SuggestionExpansion::narrow);
}

TEST(AnswerBandRulesTest, TheSideColumnAndTheNarrowRoundShowWhatThereIs)
{
    const std::vector<SuggestionExpansion> offered{SuggestionExpansion::continueOn};
    ResponseSuggestion withPoints = answer(1);
    withPoints.keyPoints = QStringList{QStringLiteral("一"), QStringLiteral("二")};
    const ResponseSuggestion bare = answer(1);
    const QString waiting = QStringLiteral("想好的那句到了，这里出追问按钮和要点");
    const QString nothingMore = QStringLiteral("这条回答没有更多要点");
    struct Case {
        const char* name;
        const ResponseSuggestion* answer;
        bool allows;
        std::vector<SuggestionExpansion> offered;
        BandRules::SideColumn column;
    };
    // The two flags stand for follow-up buttons and key points; a text fills the column only when
    // both are false. Without points, the text depends on whether more can still come: a round
    // open to actions says it is waiting, a pinned one says there is nothing more. The null answer
    // stands for a round whose answer has not arrived.
    const Case cases[] = {
        {"pending round", nullptr, true, offered, {waiting, false, false}},
        {"pinned, no points", &bare, false, offered, {nothingMore, false, false}},
        {"nothing offered yet", &bare, true, {}, {waiting, false, false}},
        {"follow-ups and points", &withPoints, true, offered, {std::nullopt, true, true}},
        {"pinned with points", &withPoints, false, offered, {std::nullopt, false, true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BandRules::sideColumn(c.answer, c.allows, c.offered), c.column) << c.name;
    }

    // In the narrow form the points are joined into one line, and an answer without points gives
    // nullopt, not an empty string. The null answer must be accepted here as well.
    EXPECT_EQ(BandRules::narrowExtras(&withPoints, false, offered),
              (BandRules::NarrowExtras{false, QStringLiteral("一  ·  二")}));
    EXPECT_EQ(BandRules::narrowExtras(&bare, true, offered), (BandRules::NarrowExtras{true, std::nullopt}));
    EXPECT_EQ(BandRules::narrowExtras(nullptr, true, {}), (BandRules::NarrowExtras{false, std::nullopt}));
}

TEST(AnswerBandRulesTest, EarlierRoundsShowTheirConsideredAnswersInAWideOrStackedRow)
{
    const Kind more = Kind::expansion(QStringLiteral("更客气"));
    struct Case {
        const char* name;
        std::vector<Kind> kinds;
        std::vector<std::size_t> shown;
        std::vector<bool> labels;
    };
    // Drafts are dropped as soon as the round has any other kind of answer, and shown only if
    // there is nothing else. The results are indexes into the round, so {1} means the considered
    // answer after the draft. The kind is labelled when several answers are shown or when the
    // single one is a draft; a single considered answer goes without.
    const Case cases[] = {
        {"quick only", {Kind::quick()}, {0}, {true}},
        {"quick and considered", {Kind::quick(), Kind::considered()}, {1}, {false}},
        {"considered and follow-up", {Kind::considered(), more}, {0, 1}, {true, true}},
        {"two drafts", {Kind::quick(), Kind::quick()}, {0, 1}, {true, true}},
    };
    for (const Case& c : cases) {
        std::vector<ResponseSuggestion> answers;
        for (const Kind& kind : c.kinds) {
            answers.push_back(answer(1, kind));
        }
        const auto shown = BandRules::historyShown(answers);
        EXPECT_EQ(shown, c.shown) << c.name;
        std::vector<bool> labels;
        for (std::size_t i : shown) {
            // The count passed is that of the shown answers, not of the whole round; otherwise the
            // considered answer after a dropped draft would be labelled.
            labels.push_back(BandRules::historyShowsKind(shown.size(), answers[i].kind));
        }
        EXPECT_EQ(labels, c.labels) << c.name;
    }

    struct Width {
        double workAreaWidth;
        bool wide;
        double column;
    };
    // The row turns wide at exactly 624. The question column is held between 200 and 360, and the
    // stacked layout at 623 still reports the minimum of 200.
    const Width widths[] = {{624, true, 200}, {623, false, 200}, {1000, true, 317.52}, {1300, true, 360}};
    for (const Width& w : widths) {
        const auto layout = BandRules::historyLayout(w.workAreaWidth);
        EXPECT_EQ(layout.wide, w.wide) << w.workAreaWidth;
        EXPECT_NEAR(layout.questionColumn, w.column, 1e-9) << w.workAreaWidth;
    }
    // The wording for true says "other questions", which claims no order, while the one for false
    // says "earlier questions".
    EXPECT_EQ(BandRules::historyHeading(true), QStringLiteral("其他问题"));
    EXPECT_EQ(BandRules::historyHeading(false), QStringLiteral("之前的问题"));
}
