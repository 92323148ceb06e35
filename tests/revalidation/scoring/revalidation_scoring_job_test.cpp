/*
 * Covers scoring a list of run texts against one reference, directly through the job and through
 * the worker thread runner. Results are keyed by run id, and a text that cannot be scored leaves
 * no entry.
 */
#include "revalidation/scoring/revalidation_scoring_job.h"

#include "support/await_task.h"

#include <gtest/gtest.h>

using namespace aurelin;
using aurelin::testing::awaitTask;

namespace {

TEST(RevalidationScoringJobTest, RatesOfEveryRunThatHasOneTheLaterOfTwoEqualIdsWinning)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QUuid c = QUuid::createUuid();
    const QString reference = QStringLiteral("今日は晴れです");
    // c's text is too long to be scored, so it has no rate at all.
    const RevalidationScoringJob job{reference,
                                     {{a, QStringLiteral("まったく別")},
                                      {b, QStringLiteral("今日は雨です")},
                                      {c, QString(30'001, u'あ')},
                                      {a, reference}}};
    const RevalidationRates rates = job.run();
    EXPECT_EQ(rates.size(), 2);
    EXPECT_EQ(rates.value(a), 0.0);
    // 雨 becomes 晴 and れ is added: two edits over the seven characters of the reference.
    EXPECT_DOUBLE_EQ(rates.value(b), 2.0 / 7.0);
    EXPECT_FALSE(rates.contains(c));

    // Against an empty reference nobody has a rate.
    EXPECT_TRUE((RevalidationScoringJob{QString(), {{a, reference}}}.run().isEmpty()));
}

TEST(RevalidationScoringJobTest, TheApplicationsRunnerComesBackWithTheJobsRates)
{
    const QUuid a = QUuid::createUuid();
    const RevalidationScoringJob job{QStringLiteral("晴れです"), {{a, QStringLiteral("今日は晴れです")}}};
    const RevalidationRates rates = awaitTask(scoreOnWorkerThread(job));
    // The direct call serves as the yardstick, so the thread may change nothing in the result.
    EXPECT_EQ(rates, job.run());
    // The candidate has 今日は in front, three surplus characters over a reference of four.
    EXPECT_DOUBLE_EQ(rates.value(a), 3.0 / 4.0);
}

} // namespace
