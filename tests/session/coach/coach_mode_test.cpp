/*
 * Fills a view model with the state of a half-finished coach turn, including a running end task,
 * then checks that one reset clears it all, cancels the task and reports the buffer as changed
 * once.
 */
#include "session/coach/coach_mode.h"

#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/wait.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace aurelin;
using Field = TranslatorViewModel::Field;

namespace {

TEST(CoachModeTest, ResettingTheTurnCancelsItsEndAndEmptiesTheBufferInOneChange)
{
    aurelin::testing::ViewModelFixture fixture;
    const auto vm = fixture.makeViewModel();
    // Three outcomes stay apart: empty if the task never got past its wait, false if the wait was
    // cut short, true if it ran out.
    auto ended = std::make_shared<std::optional<bool>>();
    vm->editCoachTurnEndTask([&](TaskHandle& task) {
        task.start([vm = vm.get(), ended](CancelToken token) -> QCoro::Task<> {
            const bool elapsed = co_await vm->delay(1.5, token);
            *ended = elapsed;
        });
    });
    vm->editCoachTurnBuffer([](CoachTurnBuffer& buffer) {
        buffer.append(u"私は", Date{731300000});
        buffer.append(u"学生です", Date{731300001});
    });
    vm->setCoachedSentences(QSet<SentenceID>{SentenceID::make()});
    vm->setLastSentTurn(QStringLiteral("私は学生です"));
    vm->setCoachAsking(QStringLiteral("私は学生です"));
    vm->setIsClosingCoachTurn(true);

    // Watching starts after the setup, so the edits above, which touch the same buffer, stay out
    // of the count.
    const QSignalSpy spy(vm.get(), &TranslatorViewModel::changed);
    vm->coach().resetCoachTurnBuffer();

    int bufferChanges = 0;
    for (const auto& arguments : spy) {
        bufferChanges += arguments.at(0).value<Field>() == Field::coachTurnBuffer ? 1 : 0;
    }
    EXPECT_EQ(bufferChanges, 1);
    EXPECT_EQ(vm->coachTurnBuffer(), CoachTurnBuffer{});
    EXPECT_TRUE(vm->coachedSentences().isEmpty());
    EXPECT_EQ(vm->lastSentTurn(), std::nullopt);
    EXPECT_EQ(vm->coachAsking(), std::nullopt);
    EXPECT_FALSE(vm->isClosingCoachTurn());
    EXPECT_FALSE(vm->coachTurnEndTask().isActive());
    // The cancelled coroutine needs the queued calls to run before it can store its result.
    aurelin::testing::runQueuedCalls();
    EXPECT_EQ(*ended, false);
}

} // namespace
