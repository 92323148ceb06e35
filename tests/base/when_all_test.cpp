/*
 * Checks that a group of coroutines is awaited as one: results come in completion order, and an
 * error is held back until the last child has ended. Children suspend on triggers that the test
 * fires in a chosen order, or end before the group waits. A small awaiting coroutine copies the
 * outcome into a plain object, which the test reads between firings. The settled form hands back
 * successes and the first error together instead of throwing.
 */
#include "base/when_all.h"

#include "support/trigger.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

using namespace aurelin;
using aurelin::testing::Trigger;

namespace {

// What one child does once its trigger fires: give its value, or throw a runtime_error
// carrying the value as message.
struct ChildPlan {
    int value;
    bool fails;
};

// The trigger is taken by value, and firing the test's own copy still resumes the child, so copies
// share their state. The list is only pointed to and must outlive the child.
QCoro::Task<int> child(Trigger trigger, ChildPlan plan, QStringList* ended)
{
    co_await trigger;
    // Noted before the possible throw, so failed children count as ended too.
    ended->append(QString::number(plan.value));
    if (plan.fails) {
        throw std::runtime_error(std::to_string(plan.value));
    }
    co_return plan.value;
}

// Has no suspension point. QCoro tasks start when called, so this one has already ended, with a
// value or an exception, when the call returns.
QCoro::Task<int> childAtOnce(ChildPlan plan)
{
    if (plan.fails) {
        throw std::runtime_error(std::to_string(plan.value));
    }
    co_return plan.value;
}

QCoro::Task<> voidChild(Trigger trigger, bool fails, int* ran)
{
    co_await trigger;
    ++*ran;
    if (fails) {
        throw std::runtime_error("void child");
    }
}

// The group's outcome once the coroutine awaiting it has run.
struct Observed {
    bool ended = false;
    std::vector<int> results;
    std::optional<std::string> error;
};

// Takes the children by value so that they live in the coroutine frame across the suspension. The
// observed object stays with the caller and must outlive it.
QCoro::Task<> awaitAll(std::vector<QCoro::Task<int>> children, Observed* observed)
{
    try {
        auto all = whenAll<int>(std::move(children));
        // The assignment happens only on success; when the await throws, the results stay empty
        // and only the error is set.
        observed->results = co_await std::move(all);
    } catch (const std::runtime_error& error) {
        observed->error = error.what();
    }
    // Outside the try, so it is reached after success and after a runtime_error alike.
    observed->ended = true;
}

TEST(WhenAllTest, GivesResultsInCompletionOrderAndTheFirstErrorOnlyOnceEveryChildEnded)
{
    struct Case {
        const char* name;
        std::vector<ChildPlan> plans;
        std::vector<int> fireOrder; // indices into plans
        std::vector<int> expectedResults;
        std::optional<std::string> expectedError;
    };
    // Results follow the firing, not the plans: firing 2, 0, 1 over values 1, 2, 3 gives 3, 1, 2.
    // Where two fail, index 1 fires first, so its error "2" wins over the "1" of the earlier
    // child. A failure discards the values of the children that succeeded.
    const std::vector<Case> cases{
        {"all succeed, completing out of order", {{1, false}, {2, false}, {3, false}}, {2, 0, 1}, {3, 1, 2}, {}},
        {"one fails in the middle", {{1, false}, {2, true}, {3, false}}, {1, 2, 0}, {}, "2"},
        {"two fail: the first to fail wins", {{1, true}, {2, true}, {3, false}}, {1, 0, 2}, {}, "2"},
        {"the last to end fails", {{1, false}, {2, true}}, {0, 1}, {}, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Trigger> triggers(c.plans.size());
        QStringList ended;
        std::vector<QCoro::Task<int>> children;
        for (std::size_t i = 0; i < c.plans.size(); ++i) {
            children.push_back(child(triggers[i], c.plans[i], &ended));
        }
        Observed observed;
        // Runs until it suspends on the group, since every child is still waiting for its trigger.
        auto running = awaitAll(std::move(children), &observed);
        for (std::size_t step = 0; step < c.fireOrder.size(); ++step) {
            // No verdict before the last child has ended, even after a failure.
            EXPECT_FALSE(observed.ended);
            triggers[std::size_t(c.fireOrder[step])].fire();
        }
        EXPECT_TRUE(observed.ended);
        // Every child ran to its end, including those that were still waiting when another failed.
        EXPECT_EQ(ended.size(), qsizetype(c.plans.size()));
        EXPECT_EQ(observed.error, c.expectedError);
        if (!c.expectedError) {
            EXPECT_EQ(observed.results, c.expectedResults);
        }
    }
}

TEST(WhenAllTest, ChildrenThatEndBeforeTheGroupWaitsAndAnEmptyGroupEndAtOnce)
{
    {
        std::vector<QCoro::Task<int>> children;
        children.push_back(childAtOnce({4, false}));
        children.push_back(childAtOnce({5, false}));
        Observed observed;
        auto running = awaitAll(std::move(children), &observed);
        EXPECT_TRUE(observed.ended);
        // Both had ended before the group was built, so the results follow their order in the
        // list.
        EXPECT_EQ(observed.results, (std::vector<int>{4, 5}));
    }
    {
        std::vector<QCoro::Task<int>> children;
        children.push_back(childAtOnce({6, true}));
        Observed observed;
        auto running = awaitAll(std::move(children), &observed);
        EXPECT_TRUE(observed.ended);
        EXPECT_EQ(observed.error, std::optional<std::string>("6"));
    }
    Observed empty;
    // With no child to wait for, nothing could resume the group later, so it must end within this
    // call, with no results and no error.
    auto running = awaitAll({}, &empty);
    EXPECT_TRUE(empty.ended);
    EXPECT_TRUE(empty.results.empty());
    EXPECT_FALSE(empty.error);
}

TEST(WhenAllTest, SettledGroupCallsTheFirstErrorHookOnceAndKeepsCollectingLaterSuccesses)
{
    std::vector<Trigger> triggers(4);
    QStringList ended;
    std::vector<QCoro::Task<int>> children;
    // Fired below in the order 1, 0, 2, 3: success 2, failure 1, failure 3, success 4. That puts
    // one success before the first failure and one after the second.
    const std::vector<ChildPlan> plans{{1, true}, {2, false}, {3, true}, {4, false}};
    for (std::size_t i = 0; i < plans.size(); ++i) {
        children.push_back(child(triggers[i], plans[i], &ended));
    }
    int hookCalls = 0;
    std::optional<WhenAllOutcome<int>> outcome;
    // Captures nothing and takes its inputs as parameters, which are kept in the coroutine frame
    // while it is suspended.
    auto settle = [](std::vector<QCoro::Task<int>> group, std::function<void()> hook,
                     std::optional<WhenAllOutcome<int>>* into) -> QCoro::Task<> {
        auto settling = whenAllSettled<int>(std::move(group), std::move(hook));
        *into = co_await std::move(settling);
    };
    auto running = settle(std::move(children), [&] { ++hookCalls; }, &outcome);
    triggers[1].fire();
    EXPECT_EQ(hookCalls, 0);
    triggers[0].fire();
    // The hook runs as soon as the first child fails, while two others are still waiting; the
    // second failure must not call it again.
    EXPECT_EQ(hookCalls, 1);
    triggers[2].fire();
    EXPECT_FALSE(outcome);
    triggers[3].fire();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(hookCalls, 1);
    // The success that came after both failures is kept as well.
    EXPECT_EQ(outcome->results, (std::vector<int>{2, 4}));
    ASSERT_TRUE(outcome->firstError);
    try {
        // An exception_ptr cannot be inspected directly, so it is thrown again to read its
        // message. Child 1 failed before child 3, hence "1".
        std::rethrow_exception(outcome->firstError);
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "1");
    }
}

TEST(WhenAllTest, VoidChildrenRethrowTheFirstErrorAfterAllRan)
{
    std::vector<Trigger> triggers(3);
    int ran = 0;
    std::vector<QCoro::Task<>> children;
    children.push_back(voidChild(triggers[0], false, &ran));
    children.push_back(voidChild(triggers[1], true, &ran));
    children.push_back(voidChild(triggers[2], false, &ran));
    std::optional<QString> error;
    bool ended = false;
    auto await = [](std::vector<QCoro::Task<>> group, std::optional<QString>* error, bool* ended) -> QCoro::Task<> {
        try {
            auto all = whenAll<void>(std::move(group));
            co_await std::move(all);
        } catch (const std::runtime_error& failure) {
            *error = QString::fromUtf8(failure.what());
        }
        *ended = true;
    };
    auto running = await(std::move(children), &error, &ended);
    // The failing child goes first, and the group must still wait for the other two before it
    // rethrows.
    triggers[1].fire();
    triggers[0].fire();
    EXPECT_FALSE(ended);
    triggers[2].fire();
    EXPECT_TRUE(ended);
    // The counter goes up before the throw, so the failing child is one of the 3.
    EXPECT_EQ(ran, 3);
    EXPECT_EQ(error, QStringLiteral("void child"));
}

} // namespace
