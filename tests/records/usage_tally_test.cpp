/*
 * Checks how API usage is accumulated, priced and stored. Requests, tokens, characters and audio
 * seconds are added up per model and per kind of work; estimate then turns the tally into one
 * total and breakdown into a line per kind, both from user rates or built-in prices. Throughout,
 * an absent amount means that no price was found, which is distinct from a cost of zero. The JSON
 * tests require a faithful round trip that keeps unknown kinds and rejects mistyped values.
 */
#include "records/usage_tally.h"

#include "base/json.h"
#include "records/translator_settings.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

using Kind = UsageTally::Kind;

// Amounts are sums of binary fractions such as 0.034 and 0.006, so they are compared within a
// tolerance instead of exactly.
constexpr double tolerance = 1e-12;

void expectUsd(const std::optional<double>& actual, const std::optional<double>& expected, const char* name)
{
    // The assertion ends this helper before an empty optional could be dereferenced. It returns
    // from the helper only, so the calling test goes on to its next case.
    ASSERT_EQ(actual.has_value(), expected.has_value()) << name;
    if (expected) {
        EXPECT_NEAR(*actual, *expected, tolerance) << name;
    }
}

TEST(UsageTallyTest, AddCountsRequestsTokensAndSpendPerModel)
{
    UsageTally tally;
    // Two requests on one model merge into a single entry: 800 + 12 = 812 input and 90 + 6 = 96
    // output tokens.
    tally.add(Kind::refine, 800, 90, QStringLiteral("gpt-5"));
    tally.add(Kind::refine, 12, 6, QStringLiteral("gpt-5"));
    tally.add(Kind::speech, 0, 0, QStringLiteral("google:ja-jp-neural2-b"), 42);
    // A request with an empty or absent model still counts in the totals and request numbers, but
    // gets no entry per model or per kind. That is why the totals below exceed the sum of the
    // model entries.
    tally.add(Kind::furigana, 50, 5, QString());
    tally.add(Kind::summary, 7, 3, std::nullopt);
    // A review adds its seconds under the model and also counts as one transcription request with
    // zero tokens, which explains the all-zero entries expected below. Seconds are kept even under
    // an empty model name.
    tally.addSourceAudioReview(QStringLiteral("gpt-4o-transcribe"), 30);
    tally.addSourceAudioReview(QStringLiteral("gpt-4o-transcribe"), 12.5);
    tally.addSourceAudioReview(QString(), 4);

    UsageTally expected;
    expected.sourceReviewSecondsByModel = {{QStringLiteral("gpt-4o-transcribe"), 42.5}, {QString(), 4}};
    // All requests contribute, named model or not: 800 + 12 + 0 + 50 + 7 = 869.
    expected.inputTokens = 869;
    expected.outputTokens = 104;
    expected.requests = {{QStringLiteral("refine"), 2},  {QStringLiteral("speech"), 1},
                         {QStringLiteral("furigana"), 1}, {QStringLiteral("summary"), 1},
                         {QStringLiteral("transcription"), 3}};
    expected.byModel = {{QStringLiteral("gpt-5"), {812, 96, 0}},
                        {QStringLiteral("google:ja-jp-neural2-b"), {0, 0, 42}},
                        {QStringLiteral("gpt-4o-transcribe"), {0, 0, 0}}};
    expected.byKind = {{QStringLiteral("refine"), {{QStringLiteral("gpt-5"), {812, 96, 0}}}},
                       {QStringLiteral("speech"), {{QStringLiteral("google:ja-jp-neural2-b"), {0, 0, 42}}}},
                       {QStringLiteral("transcription"), {{QStringLiteral("gpt-4o-transcribe"), {0, 0, 0}}}}};
    EXPECT_EQ(tally, expected);
    // Refine 2, speech 1, furigana 1, summary 1 and the three reviews under transcription make 8.
    EXPECT_EQ(tally.totalRequests(), 8);
}

struct EstimateCase {
    const char* name;
    UsageTally tally;
    UsageRates rates;
    QStringList realtimeModels;
    std::optional<double> usd;
    QStringList unpriced;
};

UsageTally realtime(double seconds)
{
    UsageTally tally;
    tally.realtimeSeconds = seconds;
    return tally;
}

UsageTally spend(const QString& model, qint64 input, qint64 output, qint64 characters = 0)
{
    UsageTally tally;
    // The prefix picks the kind, so that characters of a Google voice are booked as speech and
    // other models as refine.
    tally.add(model.startsWith(u"google:") ? Kind::speech : Kind::refine, input, output, model, characters);
    return tally;
}

UsageTally review(const QString& model, double seconds)
{
    UsageTally tally;
    tally.addSourceAudioReview(model, seconds);
    return tally;
}

// Reviewed seconds without the request that addSourceAudioReview also counts.
UsageTally reviewSecondsOnly(const QString& model, double seconds)
{
    UsageTally tally;
    // Writing to the map directly leaves out the zero-token model entry, which on its own could
    // already yield a price or an unpriced name.
    tally.sourceReviewSecondsByModel[model] = seconds;
    return tally;
}

TEST(UsageTallyTest, Estimate)
{
    // The zeta model is unpriced twice, by tokens and by review seconds, and is added before
    // alpha, so the expected list tests both merging and sorting.
    UsageTally mixed = realtime(60);
    mixed.add(Kind::refine, 10, 10, QStringLiteral("zeta-model"));
    mixed.add(Kind::summary, 10, 10, QStringLiteral("alpha-model"));
    mixed.addSourceAudioReview(QStringLiteral("zeta-model"), 30);

    const QString translate = QStringLiteral("gpt-realtime-translate");
    // A positive user rate replaces built-in prices for its group. Minute rate: 90 s at 0.06 per
    // minute is 0.09, without looking at the models. Token rates work as a pair: with input 2 and
    // output 0, a million of each costs 2.0, and a negative output rate also counts as 0. Voice
    // characters then cost nothing. Built-in prices otherwise apply, with distinct realtime models
    // added up: 0.034 + 0.006 = 0.04 for one minute. Reviews use the built-in minute price even
    // when the user has set one, so 120 s stays 0.012.
    const EstimateCase cases[] = {
        {"empty", {}, {}, {translate}, std::nullopt, {}},
        {"user minute rate, no model consulted", realtime(90), {0.06, 0, 0}, {QStringLiteral("unknown")}, 0.09, {}},
        {"repeated and blank realtime models", realtime(60), {}, {translate, translate, QStringLiteral(" \n")}, 0.034, {}},
        {"each distinct priced realtime model charged", realtime(60), {},
         {translate, QStringLiteral("gpt-4o-transcribe")}, 0.04, {}},
        {"realtime model without a minute price", realtime(60), {}, {QStringLiteral("gpt-realtime")}, std::nullopt,
         {QStringLiteral("gpt-realtime")}},
        {"realtime seconds without models or rate", realtime(60), {}, {}, std::nullopt, {}},
        {"user token rates replace built-in prices", spend(QStringLiteral("gpt-5"), 1'000'000, 1'000'000), {0, 2, 0},
         {}, 2.0, {}},
        {"user token rates price unknown models", spend(QStringLiteral("mystery"), 500'000, 0), {0, 2, 0}, {}, 1.0, {}},
        {"a negative user rate counts as not set", spend(QStringLiteral("gpt-5"), 1'000'000, 1'000'000), {0, 2, -5},
         {}, 2.0, {}},
        {"built-in token prices", spend(QStringLiteral("gpt-5"), 1'000'000, 100'000), {}, {}, 2.25, {}},
        {"google voice characters", spend(QStringLiteral("google:ja-jp-neural2-b"), 0, 0, 1'000'000), {}, {}, 16.0, {}},
        {"google voice under user token rates", spend(QStringLiteral("google:ja-jp-neural2-b"), 0, 0, 1'000'000),
         {0, 1, 1}, {}, 0.0, {}},
        {"a zero-price rate still prices", spend(QStringLiteral("gpt-realtime-translate"), 100, 100), {}, {}, 0.0, {}},
        {"unknown model", spend(QStringLiteral("mystery"), 1, 1), {}, {}, std::nullopt, {QStringLiteral("mystery")}},
        {"review on a minute-priced model", review(QStringLiteral("gpt-4o-transcribe"), 120), {}, {}, 0.012, {}},
        {"review ignores the user minute rate", review(QStringLiteral("gpt-4o-transcribe"), 120), {1, 0, 0}, {},
         0.012, {}},
        {"review of 0 seconds", reviewSecondsOnly(QStringLiteral("mystery"), 0), {}, {}, std::nullopt, {}},
        {"review counted without a price of its own", reviewSecondsOnly(QStringLiteral("mystery"), 30), {}, {},
         std::nullopt, {QStringLiteral("mystery")}},
        {"review on a model without a minute price", review(QStringLiteral("gpt-5"), 60), {}, {}, 0.0,
         {QStringLiteral("gpt-5")}},
        {"unpriced models sorted and once", mixed, {}, {QStringLiteral("mystery-live")}, std::nullopt,
         {QStringLiteral("alpha-model"), QStringLiteral("mystery-live"), QStringLiteral("zeta-model")}},
    };
    for (const auto& c : cases) {
        // The amount and the unpriced list are independent: a review on gpt-5 gives 0.0 from its
        // priced zero-token request and still lists the model, because the seconds have no minute
        // price.
        const auto estimate = c.tally.estimate(c.rates, c.realtimeModels);
        expectUsd(estimate.usd, c.usd, c.name);
        EXPECT_EQ(estimate.unpricedModels, c.unpriced) << c.name;
    }
}

TEST(UsageTallyTest, BreakdownPerKindPricedFirst)
{
    UsageTally tally;
    tally.realtimeSeconds = 90;
    // The amounts follow from the built-in input prices: 400,000 tokens at 1.25 per million is
    // 0.5, and 600,000 at 2 per million is 1.2.
    tally.add(Kind::refine, 400'000, 0, QStringLiteral("gpt-5"));        // 0.5
    tally.add(Kind::glossary, 600'000, 0, QStringLiteral("gpt-4.1"));    // 1.2
    tally.add(Kind::summary, 60, 40, QStringLiteral("mystery-a"));       // 100 tokens, no price
    tally.add(Kind::contextRepair, 50, 50, QStringLiteral("mystery-b")); // 100 tokens, no price
    tally.add(Kind::coach, 200, 100, QStringLiteral("mystery-c"));       // 300 tokens, no price
    // A request without tokens raises the request count to 2 but leaves the 300 tokens that decide
    // the position of the line.
    tally.add(Kind::coach, 0, 0, QStringLiteral("mystery-c"));
    tally.add(Kind::furigana, 5, 5, QString());                          // no line
    tally.addSourceAudioReview(QStringLiteral("gpt-4o-transcribe"), 120); // 0.012
    // A kind key outside the enum, put in directly, so it has a model entry but no request. It
    // must still get a line, labelled with the raw key.
    tally.byKind[QStringLiteral("translate")][QStringLiteral("gpt-5")] = {0, 0, 0};

    // The realtime line comes from the seconds and the models passed in: 90 s at 0.034 per minute
    // is 0.051.
    const auto lines = tally.breakdown({}, {QStringLiteral("gpt-realtime-translate")});
    struct Expected {
        QString label;
        std::optional<double> usd;
        qint64 requests;
        qint64 inputTokens;
        qint64 outputTokens;
        QStringList unpriced;
    };
    // Priced lines by USD descending, then the rest by tokens descending; ties keep their order.
    const Expected expected[] = {
        {QStringLiteral("术语表"), 1.2, 1, 600'000, 0, {}},
        {QStringLiteral("整句精修"), 0.5, 1, 400'000, 0, {}},
        {QStringLiteral("实时音频"), 0.051, 0, 0, 0, {}},
        {QStringLiteral("文件转写"), 0.012, 1, 0, 0, {}},
        {QStringLiteral("translate"), 0.0, 0, 0, 0, {}},
        {QStringLiteral("陪练"), std::nullopt, 2, 200, 100, {QStringLiteral("mystery-c")}},
        {QStringLiteral("上下文校准"), std::nullopt, 1, 50, 50, {QStringLiteral("mystery-b")}},
        {QStringLiteral("总结"), std::nullopt, 1, 60, 40, {QStringLiteral("mystery-a")}},
    };
    // The sizes must match before the loop, as it indexes both sequences by the same position.
    ASSERT_EQ(lines.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& line = lines[i];
        const auto& want = expected[i];
        const QByteArray name = want.label.toUtf8();
        EXPECT_EQ(line.label, want.label) << i;
        expectUsd(line.usd, want.usd, name.constData());
        EXPECT_EQ(line.requests, want.requests) << name.constData();
        EXPECT_EQ(line.inputTokens, want.inputTokens) << name.constData();
        EXPECT_EQ(line.outputTokens, want.outputTokens) << name.constData();
        EXPECT_EQ(line.unpricedModels, want.unpriced) << name.constData();
    }

    // User rates alone produce no lines; there has to be some usage.
    EXPECT_TRUE(UsageTally{}.breakdown({0.06, 1, 1}, {}).empty());
}

TEST(UsageTallyTest, BreakdownRealtimeLineListsUnpricedRealtimeModels)
{
    // Seconds that cannot be priced still get a line, so the user sees the usage and which model
    // lacks a price.
    const auto lines = realtime(60).breakdown({}, {QStringLiteral("gpt-realtime")});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (UsageTally::Line{QStringLiteral("实时音频"), std::nullopt, 0, 0, 0, {QStringLiteral("gpt-realtime")}}));
}

// A complete stored tally with all its keys, the empty review map included, since writing it back
// must give an equal object.
const QByteArray storedExample =
    R"({"realtimeSeconds":95.5,"sourceReviewSecondsByModel":{},"inputTokens":812,"outputTokens":96,)"
    R"("requests":{"refine":1},"byModel":{"gpt-5":{"inputTokens":812,"outputTokens":96,"characters":0}},)"
    R"("byKind":{"refine":{"gpt-5":{"inputTokens":812,"outputTokens":96,"characters":0}}}})";

TEST(UsageTallyJsonTest, StoredExampleReadsAndWritesBackEqual)
{
    const QJsonObject stored = json::parseObject(storedExample);
    const UsageTally tally = UsageTally::fromJson(stored);

    UsageTally expected;
    expected.realtimeSeconds = 95.5;
    // One add call reproduces the totals, the request count and both nested maps, so the stored
    // form has to agree with what add records.
    expected.add(Kind::refine, 812, 96, QStringLiteral("gpt-5"));
    EXPECT_EQ(tally, expected);
    EXPECT_EQ(tally.toJson(), stored);
    EXPECT_EQ(json::parseObject(json::write(tally.toJson())), stored);
}

TEST(UsageTallyJsonTest, UnknownKindKeysAreKept)
{
    QJsonObject stored = json::parseObject(storedExample);
    // The enum has no translate kind, yet its count must survive reading and writing, or saving
    // would lose usage recorded under that key.
    stored.insert(QStringLiteral("requests"), json::parseObject(R"({"refine":1,"translate":4})"));
    stored.insert(QStringLiteral("byKind"),
                  json::parseObject(R"({"translate":{"gpt-5":{"inputTokens":1,"outputTokens":2,"characters":0}}})"));
    const UsageTally tally = UsageTally::fromJson(stored);
    EXPECT_EQ(tally.toJson(), stored);
    EXPECT_EQ(tally.totalRequests(), 5);
    // Refine has a request but no model entry under byKind here, so it gets no line. The translate
    // line comes first because gpt-5 has token prices.
    const auto lines = tally.breakdown({}, {});
    ASSERT_EQ(lines.size(), 2u); // and the unpriced realtime audio
    EXPECT_EQ(lines[0].label, QStringLiteral("translate"));
    EXPECT_EQ(lines[0].requests, 4);
}

TEST(UsageTallyJsonTest, MissingKeysAreEmptyMistypedValuesFailTheWhole)
{
    UsageTally onlyTokens;
    onlyTokens.inputTokens = 5;
    // Missing and null keys both read as empty, in contrast to the usage rates, where either one
    // throws.
    EXPECT_EQ(UsageTally::fromJson(json::parseObject(R"({"inputTokens":5})")), onlyTokens);
    EXPECT_EQ(UsageTally::fromJson(json::parseObject(R"({"inputTokens":5,"requests":null,"byModel":null})")), onlyTokens);
    EXPECT_EQ(UsageTally::fromJson(json::parseObject("{}")), UsageTally{});

    QJsonObject older = json::parseObject(storedExample);
    // Without the review map the tally reads the same, because the map in the example is empty.
    older.remove(QStringLiteral("sourceReviewSecondsByModel"));
    EXPECT_EQ(UsageTally::fromJson(older), UsageTally::fromJson(json::parseObject(storedExample)));

    // A wrong type at any of these depths rejects the whole tally instead of being dropped, unlike
    // a transcript row, which falls back key by key. Token counts must be whole numbers, so 8.5
    // fails too.
    const char* const mistyped[] = {
        R"({"requests":{"refine":"1"}})",
        R"({"requests":[]})",
        R"({"realtimeSeconds":"95.5"})",
        R"({"inputTokens":8.5})",
        R"({"sourceReviewSecondsByModel":{"gpt-4o-transcribe":"60"}})",
        R"({"byModel":{"gpt-5":[]}})",
        R"({"byModel":{"gpt-5":{"characters":"3"}}})",
        R"({"byKind":{"refine":[]}})",
        R"({"byKind":{"refine":{"gpt-5":{"inputTokens":true}}}})",
    };
    for (const char* text : mistyped) {
        EXPECT_THROW((void)UsageTally::fromJson(json::parseObject(text)), JsonError) << text;
    }
    EXPECT_THROW((void)UsageTally::fromJson(QJsonValue(QStringLiteral("usage"))), JsonError);
}

TEST(UsageTallyKindTest, TitlesAndBilledJobs)
{
    struct Case {
        Kind kind;
        const char* raw;
        const char* title;
        ModelJob fastPace;
        ModelJob consideredPace;
    };
    // Of these kinds only suggestion changes its billed job with the assist pace: fastText at the
    // fast pace, strongText at the considered one. The suggestion draft stays on fastText for
    // both.
    const Case cases[] = {
        {Kind::refine, "refine", "整句精修", ModelJob::strongText, ModelJob::strongText},
        {Kind::reverse, "reverse", "中→日翻译", ModelJob::strongText, ModelJob::strongText},
        {Kind::provisional, "provisional", "停顿临时翻译", ModelJob::fastText, ModelJob::fastText},
        {Kind::furigana, "furigana", "假名注音", ModelJob::strongText, ModelJob::strongText},
        {Kind::suggestion, "suggestion", "助答建议", ModelJob::fastText, ModelJob::strongText},
        {Kind::transcription, "transcription", "文件转写", ModelJob::fileTranscribe, ModelJob::fileTranscribe},
        {Kind::sourceRepair, "sourceRepair", "原文校准", ModelJob::strongText, ModelJob::strongText},
        {Kind::glossary, "glossary", "术语表", ModelJob::strongText, ModelJob::strongText},
        {Kind::suggestionDraft, "suggestionDraft", "助答草稿", ModelJob::fastText, ModelJob::fastText},
        {Kind::summary, "summary", "总结", ModelJob::strongText, ModelJob::strongText},
        {Kind::contextRepair, "contextRepair", "上下文校准", ModelJob::strongText, ModelJob::strongText},
        {Kind::coach, "coach", "陪练", ModelJob::coachAnswer, ModelJob::coachAnswer},
        {Kind::speech, "speech", "老师语音", ModelJob::speech, ModelJob::speech},
    };
    // A kind added to the enum fails here until it gets a row with its raw name, title and jobs.
    ASSERT_EQ(std::size(cases), allCases<Kind>().size());
    // Left at its defaults, so the fast column relies on the default assist pace not being
    // considered.
    TranslatorSettings fast;
    TranslatorSettings considered;
    considered.assist.pace = AssistSetup::Pace::considered;
    for (const auto& c : cases) {
        EXPECT_EQ(toRaw(c.kind), QString::fromUtf8(c.raw));
        EXPECT_EQ(fromRaw<Kind>(QString::fromUtf8(c.raw)), c.kind);
        EXPECT_EQ(title(c.kind), QString::fromUtf8(c.title)) << c.raw;
        EXPECT_EQ(job(c.kind, fast), c.fastPace) << c.raw;
        EXPECT_EQ(job(c.kind, considered), c.consideredPace) << c.raw;
    }
    // The conversion rejects the key that the tally itself keeps, so code reading stored kinds
    // must handle an empty result.
    EXPECT_EQ(fromRaw<Kind>(u"translate"), std::nullopt);
}

} // namespace
