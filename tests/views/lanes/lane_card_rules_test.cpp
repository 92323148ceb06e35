/*
 * Checks the texts and rows that LaneCardRules derives from a sentence and its runs: time offset,
 * cost, total, plan and key. The rules are called directly on values, with no widget involved.
 * Prices reach them in two ways that are tested apart: `userRates` sets a rate for input tokens,
 * while `tablePrices` leaves the rates alone and chooses models, one with a known price and one
 * without.
 */
#include "views/lanes/lane_card_rules.h"

#include "records/translator_settings.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

Sentence startingAt(double seconds)
{
    Sentence sentence;
    // The id is new on each call, so a sentence with the same start as the first one is still a
    // different sentence.
    sentence.id = SentenceID::make();
    sentence.startedAt = Date{seconds};
    return sentence;
}

LaneRun run(LaneID lane, double seconds, qint64 inputTokens, qint64 outputTokens = 0)
{
    LaneRun result;
    result.lane = lane;
    result.startedAt = Date{1000};
    // Only the distance between the two dates matters: 2.34 seconds ends at 1002.34 and is shown
    // as 2.3 s.
    result.finishedAt = Date{1000 + seconds};
    result.inputTokens = inputTokens;
    result.outputTokens = outputTokens;
    return result;
}

// User rates that price one input token at a millionth of `perMillion` dollars.
TranslatorSettings userRates(double perMillion)
{
    TranslatorSettings settings;
    // At a rate of 1, a run with 1500 input tokens costs 1500 / 1000000 = 0.0015 dollars.
    settings.usageRates.inputPerMillionUSD = perMillion;
    return settings;
}

// Built-in prices only, with models that have a price (whole-sentence work) and none (fast work).
TranslatorSettings tablePrices()
{
    TranslatorSettings settings;
    settings.models.set(u"gpt-4.1"_s, ModelJob::strongText);
    settings.models.set(u"house-model-without-price"_s, ModelJob::fastText);
    return settings;
}

TEST(LaneCardRulesTest, TheOffsetCountsWholeSecondsFromTheFirstSentence)
{
    struct Case {
        double start;
        QString expected;
    };
    const double first = 700000000;
    // Minutes are the whole seconds divided by 60 and run on past 59: 75 * 60 + 3 = 4503 seconds
    // gives 75 and a rest of 3, written 75:03.
    const Case cases[] = {
        {first, u"0:00"_s},
        {first + 59.99, u"0:59"_s},                // cut toward zero, not rounded
        {first + 75 * 60 + 3, u"75:03"_s},         // minutes are not folded into hours
        {first + 600 * 60 + 7.5, u"600:07"_s},
        {first - 12, u"0:00"_s},                   // started before the first one
        {first + 2e7, u"0:00"_s},                  // beyond any session: taken as the start
        {std::numeric_limits<double>::quiet_NaN(), u"0:00"_s},
        {std::numeric_limits<double>::infinity(), u"0:00"_s},
    };
    SnapshotList<Sentence> sentences{startingAt(first)};
    for (const Case& c : cases) {
        const Sentence sentence = startingAt(c.start);
        EXPECT_EQ(LaneCardRules::offset(sentence, sentences), c.expected) << c.start - first;
    }
    // With no first sentence there is nothing to count from, so the text is empty and not 0:00.
    EXPECT_EQ(LaneCardRules::offset(startingAt(first), SnapshotList<Sentence>{}), QString());
}

TEST(LaneCardRulesTest, ARunShowsItsDurationAndAPriceOnlyAboveZero)
{
    struct Case {
        const char* name;
        std::optional<LaneRun> run;
        TranslatorSettings settings;
        QString expected;
    };
    // The priced run costs 1000 * 0.123 / 1000000 = 0.000123 dollars, shown as $0.0001. With the
    // price table, 0.002 for input and 0.004 for output make $0.0060, and 0.96 seconds rounds up
    // to 1.0.
    const Case cases[] = {
        {"no run", std::nullopt, userRates(0.123), QString()},
        {"priced", run(LaneID::sentenceTranslation, 2.34, 1000), userRates(0.123), u"2.3 s · $0.0001"_s},
        {"priced at 0", run(LaneID::sentenceTranslation, 2.34, 0), userRates(0.123), u"2.3 s"_s},
        {"model without price", run(LaneID::provisionalTranslation, 2.34, 5000), tablePrices(), u"2.3 s"_s},
        // 1000 input and 500 output tokens at 2 and 8 dollars per million.
        {"price table", run(LaneID::sentenceTranslation, 0.96, 1000, 500), tablePrices(), u"1.0 s · $0.0060"_s},
        {"instant", run(LaneID::sourceRepair, 0, 0), TranslatorSettings{}, u"0.0 s"_s},
    };
    for (const Case& c : cases) {
        // A null pointer stands for a lane that has not run, and the result is then an empty text.
        EXPECT_EQ(LaneCardRules::cost(c.run ? &*c.run : nullptr, c.settings), c.expected) << c.name;
    }
}

TEST(LaneCardRulesTest, TheTotalCountsLanesAndAddsOnlyPricedRuns)
{
    using Runs = LaneCardRules::Runs;
    struct Case {
        const char* name;
        Runs runs;
        TranslatorSettings settings;
        std::optional<QString> expected;
    };
    // Without runs there is no value at all, not an empty text. A run without a price still counts
    // as a call but adds nothing: its 90000 tokens leave the total at 1000 * 2 / 1000000 =
    // $0.0020. The two priced runs add up 1500 and 2500 tokens to $0.0040.
    const Case cases[] = {
        {"no runs", {}, userRates(1), std::nullopt},
        {"two unpriced",
         {{LaneID::sentenceTranslation, run(LaneID::sentenceTranslation, 1, 0)},
          {LaneID::provisionalTranslation, run(LaneID::provisionalTranslation, 1, 0)}},
         userRates(1),
         u"2 次调用"_s},
        {"two priced",
         {{LaneID::sentenceTranslation, run(LaneID::sentenceTranslation, 1, 1500)},
          {LaneID::sourceRepair, run(LaneID::sourceRepair, 1, 2500)}},
         userRates(1),
         u"2 次调用 · $0.0040"_s},
        {"one priced, one without price",
         {{LaneID::sentenceTranslation, run(LaneID::sentenceTranslation, 1, 1000)},
          {LaneID::provisionalTranslation, run(LaneID::provisionalTranslation, 1, 90000)}},
         tablePrices(),
         u"2 次调用 · $0.0020"_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LaneCardRules::totalCost(c.runs, c.settings), c.expected) << c.name;
    }
}

TEST(LaneCardRulesTest, ThePlanListsSourceRevisionsTranslationsAndTheFailureInOrder)
{
    using Row = LaneCardRules::Row;
    Sentence sentence = startingAt(0);
    sentence.text = u"きょうのかいぎ"_s;
    sentence.revisions = {{u"今日の会議"_s, SourceRevisionOrigin::repaired, Date{1}, std::nullopt},
                          {u"今日の会議です"_s, SourceRevisionOrigin::contextual, Date{2}, std::nullopt}};
    // The last three origins share the sentence translation lane, so in the rows below only their
    // titles tell them apart.
    sentence.translations = {{u"今天的"_s, TranslationOrigin::provisional, Date{1}},
                             {u"今天的会议"_s, TranslationOrigin::refined, Date{3}},
                             {u"会议"_s, TranslationOrigin::streamed, Date{4}},
                             {u"今日の会議"_s, TranslationOrigin::reverseToJapanese, Date{5}}};
    sentence.translationFailure = u"翻译超时"_s;

    // The text as it arrived comes first and the failure last, and neither belongs to a lane. The
    // arrived text is dimmed here because revisions follow it.
    const std::vector<Row> expected = {
        {u"实时"_s, u"きょうのかいぎ"_s, true, std::nullopt, false},
        {u"原文校准"_s, u"今日の会議"_s, false, LaneID::sourceRepair, false},
        {u"上下文校准"_s, u"今日の会議です"_s, false, LaneID::contextRepair, false},
        {u"停顿临时翻译"_s, u"今天的"_s, true, LaneID::provisionalTranslation, false},
        {u"整句翻译"_s, u"今天的会议"_s, false, LaneID::sentenceTranslation, false},
        {u"实时译文（无原文）"_s, u"会议"_s, false, LaneID::sentenceTranslation, false},
        {u"中→日翻译"_s, u"今日の会議"_s, false, LaneID::sentenceTranslation, false},
        {u"翻译失败"_s, u"翻译超时"_s, false, std::nullopt, true},
    };
    EXPECT_EQ(LaneCardRules::plan(sentence), expected);

    // Without revisions the text as it arrived is not dimmed; without anything else it is alone.
    Sentence plain = startingAt(0);
    plain.text = u"はい"_s;
    EXPECT_EQ(LaneCardRules::plan(plain), (std::vector<Row>{{u"实时"_s, u"はい"_s, false, std::nullopt, false}}));
}

TEST(LaneCardRulesTest, TheKeyIsTheUpperCaseUuidWithHyphens)
{
    Sentence sentence = startingAt(0);
    // The random id is replaced by a fixed one with lower-case letters. QUuid writes itself in
    // lower case and within braces, so the key differs from its plain text form in both.
    sentence.id.raw = QUuid(u"{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}"_s);
    EXPECT_EQ(LaneCardRules::key(sentence), u"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"_s);
}

} // namespace
