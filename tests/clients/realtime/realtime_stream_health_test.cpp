#include "clients/realtime/realtime_stream_health.h"

#include "base/clock.h"
#include "records/model_preferences.h"

#include <gtest/gtest.h>

#include <vector>

using namespace aurelin;

namespace {

using Health = RealtimeStreamHealth;
using Action = RealtimeStreamHealth::Action;
using Stage = RealtimeStreamHealth::Stage;

enum class Op { translation, source, sourceFailure, sourceResponse, evaluate };

// At `at` seconds into the channel's life, op happens and answers `answer` (for noteSource and
// evaluate), leaving the watchdog at `stage`.
struct StreamHealthStep {
    double at;
    Op op;
    Action answer = Action::none;
    std::optional<Stage> stage = std::nullopt;
};

// Plays the steps on the manual clock, one watchdog created at t = 0.
void streamHealthPlay(const char* name, double rearmDelay, double degradeDelay, const std::vector<StreamHealthStep>& steps)
{
    ManualClock clock;
    const Date start = clock.now();
    Health health(start, rearmDelay, degradeDelay);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const StreamHealthStep& step = steps[i];
        clock.advance(step.at - clock.now().secondsSince(start));
        const Date now = clock.now();
        std::optional<Action> answer;
        switch (step.op) {
        case Op::translation: health.noteTranslation(now); break;
        case Op::source: answer = health.noteSource(now); break;
        case Op::sourceFailure: health.noteSourceFailure(now); break;
        case Op::sourceResponse: health.noteSourceResponse(now); break;
        case Op::evaluate: answer = health.evaluate(now); break;
        }
        if (answer) {
            EXPECT_EQ(toRaw(*answer).toStdString(), toRaw(step.answer).toStdString()) << name << ", step " << i << " at t = " << step.at;
        }
        if (step.stage) {
            EXPECT_EQ(int(health.stage), int(*step.stage)) << name << ", step " << i << " at t = " << step.at;
        }
    }
}

constexpr Op T = Op::translation;
constexpr Op S = Op::source;
constexpr Op F = Op::sourceFailure;
constexpr Op R = Op::sourceResponse;
constexpr Op E = Op::evaluate;

TEST(RealtimeStreamHealthTest, OnlyFlowingTranslationsMakeASilentSourceSuspect)
{
    streamHealthPlay("no translation yet", 11, 18, {{30, E, Action::none, Stage::healthy}});
    streamHealthPlay("the last translation 7.5 s ago", 11, 18,
         {{0, T}, {6, T}, {13.5, E, Action::none, Stage::healthy}, {20, E, Action::none}});
    streamHealthPlay("the last translation exactly 7 s ago still counts", 11, 18, {{0, T}, {6, T}, {11, T}, {18, E, Action::degrade}});
}

TEST(RealtimeStreamHealthTest, ASilentSourceIsRearmedThenDegraded)
{
    streamHealthPlay("rearm at the rearm delay, degrade at the degrade delay", 11, 18,
         {{0, T},
          {6, T},
          {10.9, T},
          {10.9, E, Action::none, Stage::healthy},
          {11, E, Action::rearm, Stage::rearmed},
          {12, E, Action::none, Stage::rearmed}, // once per stretch of silence
          {17, T},
          {17.9, E, Action::none},
          {18, E, Action::degrade, Stage::degraded},
          {20, E, Action::none, Stage::degraded}});

    streamHealthPlay("a reported failure makes the source due at once", 11, 18,
         {{0, T}, {2, F}, {2, E, Action::rearm, Stage::rearmed}});

    streamHealthPlay("a finished source turn moves the rearm, not the degrade", 11, 18,
         {{0, T}, {6, T}, {9, R}, {12, T}, {17.9, E, Action::none}, {18, E, Action::degrade, Stage::degraded},
          {19, T}, {20, E, Action::none, Stage::degraded}});

    streamHealthPlay("a long silence skips the rearm", 7, 14, {{0, T}, {6, T}, {12, T}, {14, E, Action::degrade, Stage::degraded}});
}

TEST(RealtimeStreamHealthTest, SilenceCountsFromTheLaterOfTheBurstAndTheLastSourceText)
{
    streamHealthPlay("a pause of 8 s starts a new burst", 11, 18,
         {{0, T}, {5, T}, {13, T}, {13, E, Action::none}, {19, T}, {23.9, E, Action::none}, {24, E, Action::rearm}});

    streamHealthPlay("a gap of exactly 7 s continues the burst", 11, 18, {{0, T}, {4, T}, {11, T}, {11, E, Action::rearm}});

    streamHealthPlay("source text restarts the clocks", 11, 18,
         {{0, T}, {5, S, Action::none}, {6, T}, {12, T}, {15.9, E, Action::none}, {16, E, Action::rearm}});

    streamHealthPlay("the first translation starts the first burst", 11, 18, {{10, T}, {11, E, Action::none}, {16, T}, {21, E, Action::rearm}});
}

TEST(RealtimeStreamHealthTest, SourceTextRestoresARearmedOrDegradedChannel)
{
    streamHealthPlay("restored after a rearm, and rearmed again by the next silence", 11, 18,
         {{0, T},
          {6, T},
          {11, E, Action::rearm, Stage::rearmed},
          {12, S, Action::restored, Stage::healthy},
          {12, T},
          {13, S, Action::none, Stage::healthy},
          {18, T},
          {23, T},
          {23.9, E, Action::none},
          {24, E, Action::rearm, Stage::rearmed}});

    streamHealthPlay("restored after a degrade", 11, 18,
         {{0, T}, {6, T}, {12, T}, {18, E, Action::degrade}, {19, S, Action::restored, Stage::healthy}});

    streamHealthPlay("source text clears a reported failure", 11, 18,
         {{0, T}, {1, F}, {1, S, Action::none}, {2, T}, {2, E, Action::none, Stage::healthy}});

    streamHealthPlay("a finished turn clears a reported failure too", 11, 18,
         {{0, T}, {1, F}, {1, R}, {2, T}, {2, E, Action::none, Stage::healthy}});
}

TEST(RealtimeStreamHealthTest, TheFirstFailureSinceSourceTextIsKept)
{
    ManualClock clock;
    Health health(clock.now(), 11, 18);
    const Date first = clock.now() + 2;
    health.noteSourceFailure(first);
    health.noteSourceFailure(first + 3);
    EXPECT_EQ(health.sourceFailedAt, first);
    health.noteSource(first + 4);
    health.noteSourceFailure(first + 5);
    EXPECT_EQ(health.sourceFailedAt, first + 5);
}

TEST(RealtimeStreamHealthTest, DelaysFollowTheSourceModelsOfTheMode)
{
    struct Case {
        const char* name;
        const char* realtimeTranscribe;
        const char* fileTranscribe;
        Health::Delays expected;
    };
    const Case cases[] = {
        {"built-in models", nullptr, nullptr, {11, 18}},
        {"Gemini Live as the source", " gemini-2.5-flash-live ", nullptr, {7, 14}},
        {"both of the live-transcribe family", "gpt-live-transcribe", "gpt-live-transcribe-mini", {7, 14}},
        {"only the realtime one of that family", "gpt-live-transcribe", nullptr, {11, 18}},
        {"only the file one of that family", nullptr, "gpt-live-transcribe", {11, 18}},
        {"the whisper alias", "gpt-realtime-whisper", "gpt-live-transcribe", {11, 18}},
        {"Gemini Live in any letter case", "Gemini-live", nullptr, {7, 14}},
        {"the live-transcribe prefix is case-sensitive", "GPT-live-transcribe", "gpt-live-transcribe", {11, 18}},
    };
    for (const auto& c : cases) {
        ModelPreferences models;
        if (c.realtimeTranscribe) {
            models.overrides[toRaw(AppMode::coach)].insert(toRaw(ModelJob::realtimeTranscribe),
                                                           QString::fromUtf8(c.realtimeTranscribe));
        }
        if (c.fileTranscribe) {
            models.overrides[toRaw(AppMode::coach)].insert(toRaw(ModelJob::fileTranscribe), QString::fromUtf8(c.fileTranscribe));
        }
        EXPECT_EQ(Health::delays(models, AppMode::coach), c.expected) << c.name;
        // Only the mode asked for counts.
        EXPECT_EQ(Health::delays(models, AppMode::interpret), (Health::Delays{11, 18})) << c.name;
    }
}

} // namespace
