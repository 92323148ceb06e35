/*
 * Checks how coachStreamInputs turns a plain set of sources and a set of operations into the
 * inputs of the coach card stream. A control is a callback that is either filled or empty, so the
 * tests read its bool value to see whether the control is offered and then call it to see where it
 * leads. The remaining values are compared with the sources they came from.
 */
#include "app/detail/coach_stream_inputs.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace aurelin;

namespace {

// Each operation notes that it ran (and the card it was given).
struct Calls {
    int talks = 0;
    int sends = 0;
    std::vector<QUuid> replays;

    // The operations capture this object by address, so it must outlive the inputs built from them
    // and must not be moved or copied in between.
    CoachStreamOperations operations()
    {
        CoachStreamOperations operations;
        operations.toggleCoachUtterance = [this] { ++talks; };
        operations.sendCoachTurnNow = [this] { ++sends; };
        operations.speakCoachTurn = [this](const QUuid& cardID) { replays.push_back(cardID); };
        return operations;
    }
};

TEST(CoachStreamInputsTest, EachControlIsOfferedOnlyWhileItCanAct)
{
    struct Case {
        const char* name;
        // Changes only the sources the case is about; the rest keep their defaults, which the
        // first case shows to offer no control.
        std::function<void(CoachStreamSources&)> arrange;
        bool talk;
        bool send;
        bool replay;
    };
    const std::vector<Case> cases{
        {"nothing runs and the teacher is silent", [](CoachStreamSources&) {}, false, false, false},
        {"a push-to-talk practice", [](CoachStreamSources& s) { s.isCoachSession = true; }, true, false, false},
        // A live practice is a session too, but has no talk button.
        {"an automatic practice with a turn to send",
         [](CoachStreamSources& s) {
             s.isSessionActive = true;
             s.canSendCoachTurnNow = true;
         },
         false, true, false},
        {"a teacher who speaks aloud", [](CoachStreamSources& s) { s.speaksAloud = true; }, false, false, true},
        {"everything at once",
         [](CoachStreamSources& s) {
             s.isCoachSession = true;
             s.canSendCoachTurnNow = true;
             s.speaksAloud = true;
         },
         true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoachStreamSources sources;
        c.arrange(sources);
        // Fresh counters for each case, so the counts below are exactly 0 or 1 and carry nothing
        // over from the case before.
        Calls calls;
        const CoachCardsInputs inputs = coachStreamInputs(sources, calls.operations());
        EXPECT_EQ(bool(inputs.onTalk), c.talk);
        EXPECT_EQ(bool(inputs.onSend), c.send);
        EXPECT_EQ(bool(inputs.onReplay), c.replay);

        // Each offered control reaches its own operation.
        if (inputs.onTalk) {
            inputs.onTalk();
        }
        if (inputs.onSend) {
            inputs.onSend();
        }
        // A new id per case: finding it in the recorded list proves that the argument went through
        // the callback unchanged.
        const QUuid card = QUuid::createUuid();
        if (inputs.onReplay) {
            inputs.onReplay(card);
        }
        EXPECT_EQ(calls.talks, c.talk ? 1 : 0);
        EXPECT_EQ(calls.sends, c.send ? 1 : 0);
        // The whole list is compared, so a second replay or one with another id fails as well.
        EXPECT_EQ(calls.replays, c.replay ? std::vector<QUuid>{card} : std::vector<QUuid>{});
    }
}

TEST(CoachStreamInputsTest, TheValuesArePassedAsTheyStand)
{
    CoachStreamSources sources;
    sources.cards = {CoachReview{QUuid::createUuid(), QStringLiteral("駅はどこ"), QStringLiteral("「駅」はあちらです。"),
                                 Date{731300000}}};
    sources.isSessionActive = true;
    sources.turn = CoachTurn::thinking;
    sources.inProgress = QStringLiteral("すみません");
    sources.isClosing = true;
    sources.asking = QStringLiteral("駅はどこ");
    // The id of a listed card, so the value is one that could occur while that card is being read
    // out.
    sources.speakingCardID = sources.cards.front().id;
    Calls calls;
    const CoachCardsInputs inputs = coachStreamInputs(sources, calls.operations());
    EXPECT_EQ(inputs.cards, sources.cards);
    EXPECT_TRUE(inputs.isRunning);
    EXPECT_EQ(inputs.turn, CoachTurn::thinking);
    EXPECT_EQ(inputs.inProgress, sources.inProgress);
    EXPECT_TRUE(inputs.isClosing);
    EXPECT_EQ(inputs.asking, sources.asking);
    EXPECT_EQ(inputs.speakingCardID, sources.speakingCardID);
}

// An operation the window does not provide leaves its control out.
TEST(CoachStreamInputsTest, AMissingOperationLeavesItsControlOut)
{
    CoachStreamSources sources;
    sources.isCoachSession = true;
    sources.canSendCoachTurnNow = true;
    sources.speaksAloud = true;
    // The sources are those of the case where everything is offered, so the empty operations alone
    // can be what removes the controls.
    const CoachCardsInputs inputs = coachStreamInputs(sources, CoachStreamOperations{});
    EXPECT_FALSE(inputs.onTalk);
    EXPECT_FALSE(inputs.onSend);
    EXPECT_FALSE(inputs.onReplay);
}

} // namespace
