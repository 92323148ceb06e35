/*
 * Checks how a run's label is put together and what a freshly started run and an empty reference
 * hold. Runs are built in memory at one fixed instant, so the expected times follow from the
 * locale and zone passed in. Verdicts live in the reference, keyed by the text of a run's id, not
 * in the run itself.
 */
#include "session/revalidation/revalidation_run.h"

#include "session/revalidation/revalidation_reference.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

const Date march5{762848405}; // 5 March 2025 06:20:05 UTC

RevalidationRun runWith(RevalidationRun::Status status, std::optional<QString> version, std::optional<QString> build)
{
    RevalidationRun run = RevalidationRun::started(QUuid::createUuid(), QUuid::createUuid(), march5);
    run.status = status;
    run.version = std::move(version);
    run.build = std::move(build);
    return run;
}

TEST(RevalidationRunTest, Labels)
{
    using Status = RevalidationRun::Status;
    struct Case {
        RevalidationRun run;
        QString locale;
        QString zone;
        QString expected;
    };
    // A missing version prints 开发构建 and a missing build prints ？. The status original drops the
    // time and, without a version, the build as well: build 123 then yields just 版本未记录. 06:20:05
    // UTC becomes 14:20:05 in Shanghai (+8), 1:20:05 AM in New York (-5) and 3:20:05 PM in Tokyo
    // (+9); the English times carry a narrow no-break space (U+202F) before AM or PM.
    const Case cases[] = {
        {runWith(Status::complete, std::nullopt, std::nullopt), "zh_CN", "Asia/Shanghai",
         QStringLiteral("开发构建（?）· 3月5日 14:20:05")},
        {runWith(Status::failed, QStringLiteral("1.4.0"), QStringLiteral("123")), "zh_CN", "Asia/Shanghai",
         QStringLiteral("1.4.0（123）· 3月5日 14:20:05")},
        {runWith(Status::original, QStringLiteral("1.4.0"), std::nullopt), "zh_CN", "Asia/Shanghai",
         QStringLiteral("原始现场 · 1.4.0（?）")},
        {runWith(Status::original, std::nullopt, QStringLiteral("123")), "zh_CN", "Asia/Shanghai",
         QStringLiteral("原始现场 · 版本未记录")},
        {runWith(Status::running, QStringLiteral("2.0"), QStringLiteral("7")), "en_US", "America/New_York",
         QStringLiteral("2.0（7）· Mar 5, 1:20:05\u202FAM")},
        {runWith(Status::cancelled, std::nullopt, std::nullopt), "en_US", "Asia/Tokyo",
         QStringLiteral("开发构建（?）· Mar 5, 3:20:05\u202FPM")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.run.label(c.locale, c.zone), c.expected);
    }
    // The user's own locale and zone give some time after the dot.
    EXPECT_TRUE(runWith(Status::complete, std::nullopt, std::nullopt).label().startsWith(QStringLiteral("开发构建（?）· ")));
}

TEST(RevalidationRunTest, StartedRunAndVerdicts)
{
    const QUuid id = QUuid::createUuid();
    const RevalidationRun run = RevalidationRun::started(id, QUuid::createUuid(), march5);
    EXPECT_EQ(run.schemaVersion, 1);
    EXPECT_EQ(run.status, RevalidationRun::Status::running);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_EQ(run.eventLog, std::nullopt);
    EXPECT_EQ(run.metrics, RevalidationMetrics::empty());
    EXPECT_TRUE(run.hasArrivalTimes);
    EXPECT_EQ(run.error, std::nullopt);
    EXPECT_EQ(run.origin, march5);

    RevalidationReference reference;
    EXPECT_EQ(reference.verdict(id), RevalidationVerdict::unreviewed);
    reference.verdicts.insert(uuidText(id), RevalidationVerdict::incorrect);
    EXPECT_EQ(reference.verdict(id), RevalidationVerdict::incorrect);
    const auto order = allCases<RevalidationVerdict>();
    // Joining the raw texts checks spelling and order in one comparison: swapping two cases or
    // renaming one changes the joined string.
    EXPECT_EQ(toRaw(order[0]) + toRaw(order[1]) + toRaw(order[2]), QStringLiteral("unreviewedcorrectincorrect"));
}

} // namespace
