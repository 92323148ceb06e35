/*
 * Pins down how a processing trace derives its stage, its duration and its milestone offsets from
 * a start date and four optional dates, and how it travels through JSON. The helpers build traces
 * from offsets to one fixed start, and a table then compares the derived values. The JSON tests
 * write a full and a minimal trace and read them back, then feed the reader texts that it must
 * refuse with JsonError.
 */
#include "records/recording_processing_trace.h"

#include "base/json.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// Whole and quarter offsets added to this value are exact in a double, so the tests can compare
// dates and differences with plain equality.
const Date start{787140000};

std::optional<Date> at(double offset)
{
    return start + offset;
}

RecordingProcessingTrace trace(std::optional<Date> source, std::optional<Date> translation, std::optional<Date> summary,
                               std::optional<Date> finished)
{
    RecordingProcessingTrace t;
    t.startedAt = start;
    t.sourceReadyAt = source;
    t.translationReadyAt = translation;
    t.summaryReadyAt = summary;
    t.finishedAt = finished;
    return t;
}

TEST(RecordingProcessingTraceTest, StageDurationAndMilestones)
{
    using S = RecordingProcessingStage;
    // An empty stage means that no work is left, which holds from the summary date or the finish
    // date onwards.
    constexpr std::optional<S> none;
    struct Case {
        const char* name;
        RecordingProcessingTrace trace;
        double duration;
        std::vector<double> offsets;
        std::vector<std::pair<double, std::optional<S>>> stages;
    };
    // A milestone takes effect at its own offset: with the source ready at 4, offset 3.9 is still
    // transcribing and 4 is translating. A date before the start is raised to 0 in the offsets and
    // the duration, so a source at -1 gives {0}, yet a query at -1 still answers transcribing.
    const Case cases[] = {
        {"no milestones", trace({}, {}, {}, {}), 0, {},
         {{-5, S::transcribing}, {0, S::transcribing}, {1e6, S::transcribing}}},
        {"every milestone", trace(at(4), at(9), at(12), at(15)), 15, {4, 9, 12, 15},
         {{-1, S::transcribing}, {0, S::transcribing}, {3.9, S::transcribing}, {4, S::translating},
          {8.99, S::translating}, {9, S::summarizing}, {12, none}, {14, none}, {15, none}, {20, none}}},
        {"only finished", trace({}, {}, {}, at(8)), 8, {8}, {{0, S::transcribing}, {7.9, S::transcribing}, {8, none}, {30, none}}},
        {"source before the start counts as at the start", trace(at(-1), {}, {}, {}), 0, {0},
         {{-1, S::transcribing}, {0, S::translating}, {50, S::translating}}},
        {"finished wins over later stages", trace(at(4), {}, {}, at(6)), 6, {4, 6},
         {{5, S::translating}, {6, none}}},
        {"duration from the latest milestone present", trace(at(3), at(7), {}, {}), 7, {3, 7},
         {{7, S::summarizing}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.trace.duration(), c.duration) << c.name;
        EXPECT_EQ(c.trace.milestoneOffsets(), c.offsets) << c.name;
        for (const auto& [offset, stage] : c.stages) {
            EXPECT_EQ(c.trace.stage(offset), stage) << c.name << " at " << offset;
        }
    }
}

TEST(RecordingProcessingTraceTest, StoredFormLeavesAbsentValuesOut)
{
    RecordingProcessingTrace full = trace(at(4), at(9.25), at(12), at(15));
    full.sourceText = QStringLiteral("こんにちは");
    full.translatedText = QStringLiteral("你好");
    full.summary = SessionSummary{QStringLiteral("O"), {}, {}, start + 12, 3};
    full.errorMessage = QStringLiteral("失败");
    // Going through written bytes, not just the QJsonObject, also covers the text encoding and the
    // number format.
    EXPECT_EQ(RecordingProcessingTrace::fromJson(json::parseObject(json::write(full.toJson()))), full);

    const RecordingProcessingTrace minimal = trace({}, {}, {}, {});
    const QJsonObject written = minimal.toJson();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. Both texts are
    // written even when nothing was set, because the reader refuses an object that lacks either.
    EXPECT_EQ(written.keys(), (QStringList{QStringLiteral("sourceText"), QStringLiteral("startedAt"),
                                           QStringLiteral("translatedText")}));
    EXPECT_EQ(RecordingProcessingTrace::fromJson(written), minimal);

    // Optional keys given as null read as absent.
    const auto nulls = RecordingProcessingTrace::fromJson(json::parseObject(
        R"({"startedAt":1,"sourceText":"","translatedText":"","summaryReadyAt":null,"summary":null,"errorMessage":null})"));
    EXPECT_EQ(nulls.summaryReadyAt, std::nullopt);
    EXPECT_EQ(nulls.summary, std::nullopt);
}

TEST(RecordingProcessingTraceTest, ReadingIsStrict)
{
    // Required keys may be neither missing nor null, and a value of the wrong type fails even
    // under an optional key. A summary object holding only an overview is refused too, instead of
    // being filled with defaults.
    const char* unreadable[] = {
        R"({"startedAt":1,"translatedText":""})",
        R"({"sourceText":"","translatedText":""})",
        R"({"startedAt":1,"sourceText":"","translatedText":null})",
        R"({"startedAt":"1","sourceText":"","translatedText":""})",
        R"({"startedAt":1,"sourceText":"","translatedText":"","finishedAt":"2"})",
        R"({"startedAt":1,"sourceText":"","translatedText":"","errorMessage":3})",
        R"({"startedAt":1,"sourceText":"","translatedText":"","summary":{"overview":"O"}})",
        R"({"startedAt":1,"sourceText":"","translatedText":"","summary":"O"})",
    };
    for (const char* text : unreadable) {
        EXPECT_THROW((void)RecordingProcessingTrace::fromJson(json::parseObject(text)), JsonError) << text;
    }
    // A value that is no object at all fails with the same exception type.
    EXPECT_THROW((void)RecordingProcessingTrace::fromJson(QJsonValue(3)), JsonError);
}

} // namespace
