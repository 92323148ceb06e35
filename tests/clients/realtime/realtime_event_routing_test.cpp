/*
 * Checks the path of a realtime service message from JSON to transcript text in three stages:
 * decoding into an event, choosing a route from the event's type string, and reading a run of
 * events into pieces of source or translated text. The first two stages are tested as stateless
 * tables of input and expected result. The reader keeps state between events, a count of delivered
 * delta characters and the owning type family for a stream, so its tests play ordered steps into
 * one reader, where an earlier step decides what a later one yields. The stages are tested apart:
 * the reader is handed type, delta and whole text directly, not a decoded event.
 */
#include "clients/realtime/realtime_event_route.h"
#include "clients/realtime/realtime_server_event.h"
#include "clients/realtime/realtime_stream_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace aurelin;

namespace {

using Route = RealtimeEventRoute;
using Stream = RealtimeEventRoute::Stream;
using Text = RealtimeStreamReader::Text;
using Error = RealtimeServerEvent::ErrorPayload;

// Gives a present value even for "", which the tables need to tell an empty text from an absent
// one, written {}.
std::optional<QString> some(const char* text)
{
    return QString::fromUtf8(text);
}

TEST(RealtimeServerEventTest, DecodesLenientlyAroundARequiredTextType)
{
    struct Case {
        const char* message;
        // nullopt means the message is rejected as a whole; an event with empty fields means it
        // was read but those fields were missing or unusable.
        std::optional<RealtimeServerEvent> expected;
    };
    // The expected events are filled by position: type, delta, transcript, text, error, and within
    // the error message, type, code. The first five messages fail because they are not a JSON
    // object or lack a string "type". An error object needs its message, while a null error type
    // merely leaves that field absent; a numeric code such as 429 drops the whole error but keeps
    // the event.
    const Case cases[] = {
        {"not json", std::nullopt},
        {"[1, 2]", std::nullopt},
        {R"({"delta": "x"})", std::nullopt},
        {R"({"type": 3, "delta": "x"})", std::nullopt},
        {R"({"type": null})", std::nullopt},
        {R"({"type": "a.delta", "delta": "こん", "extra": {"k": 1}})",
         RealtimeServerEvent{"a.delta", some("こん"), {}, {}, {}}},
        // A mistyped text field is absent; the event still reads.
        {R"({"type": "a.delta", "delta": 5, "transcript": null, "text": ["x"]})",
         RealtimeServerEvent{"a.delta", {}, {}, {}, {}}},
        {R"({"type": "a.done", "transcript": "全文", "text": "别的"})",
         RealtimeServerEvent{"a.done", {}, some("全文"), some("别的"), {}}},
        {R"({"type": "error", "error": {"message": "m", "type": "t", "code": "c", "param": 1}})",
         RealtimeServerEvent{"error", {}, {}, {}, Error{"m", some("t"), some("c")}}},
        {R"({"type": "error", "error": {"message": "m", "type": null}})",
         RealtimeServerEvent{"error", {}, {}, {}, Error{"m", {}, {}}}},
        // An error object that does not read as a whole is absent.
        {R"({"type": "error", "error": {"type": "t", "code": "c"}})", RealtimeServerEvent{"error", {}, {}, {}, {}}},
        {R"({"type": "error", "error": {"message": "m", "code": 429}})", RealtimeServerEvent{"error", {}, {}, {}, {}}},
        {R"({"type": "error", "error": "boom"})", RealtimeServerEvent{"error", {}, {}, {}, {}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RealtimeServerEvent::decode(QString::fromUtf8(c.message)), c.expected) << c.message;
    }
}

TEST(RealtimeServerEventTest, WholeTextIsTheFirstNonEmptyOfTranscriptTextAndDelta)
{
    struct Case {
        std::optional<QString> delta, transcript, text, expected;
    };
    // An empty string is passed over just like an absent one: with delta "d", transcript "" and
    // text "x" the result is "x". When no field holds any characters the result is nullopt, not an
    // empty string.
    const Case cases[] = {
        {some("d"), some("t"), some("x"), some("t")},
        {some("d"), some(""), some("x"), some("x")},
        {some("d"), {}, some(""), some("d")},
        {some(""), some(""), {}, {}},
        {{}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        const RealtimeServerEvent event{"e", c.delta, c.transcript, c.text, {}};
        EXPECT_EQ(event.wholeText(), c.expected);
    }
}

TEST(RealtimeEventRouteTest, StreamsByFragmentAndKindsBySuffix)
{
    // The middle of the type picks the stream and its ending picks the kind, so ".done" and
    // ".completed" are equivalent. The two streams differ on ".failed": for the source it has its
    // own route, for the translation it is a plain error. Audio events are ignorable only under
    // their listed names, hence "output_audio.delta" without "session." is unknown.
    const std::pair<const char*, Route> cases[] = {
        {"error", Route::error},
        {"session.closed", Route::closed},
        {"closed", Route::closed},
        {"session.input_transcript.delta", Route::sourceDelta},
        {"conversation.item.input_audio_transcription.delta", Route::sourceDelta},
        {"session.input_transcript.completed", Route::sourceCompleted},
        {"session.input_transcript.done", Route::sourceCompleted},
        {"conversation.item.input_audio_transcription.failed", Route::sourceFailed},
        {"session.input_transcript.started", Route::unknown},
        {"session.output_transcript.delta", Route::translationDelta},
        {"response.output_audio_transcript.delta", Route::translationDelta},
        {"session.output_transcript.done", Route::translationCompleted},
        {"response.output_audio_transcript.completed", Route::translationCompleted},
        {"response.output_audio_transcript.failed", Route::error},
        {"session.output_audio.delta", Route::ignorable},
        {"session.output_audio.done", Route::ignorable},
        {"session.created", Route::ignorable},
        {"session.updated", Route::ignorable},
        {"session.input_audio_buffer.committed", Route::ignorable},
        {"session.input_audio_buffer.cleared", Route::ignorable},
        {"session.input_audio_buffer.speech_started", Route::ignorable},
        {"session.input_audio_buffer.speech_stopped", Route::ignorable},
        {"rate_limits.updated", Route::ignorable},
        {"session.input_audio_buffer.appended", Route::unknown},
        {"output_audio.delta", Route::unknown},
        // Exact and case-sensitive.
        {"Error", Route::unknown},
        {"session.closed.", Route::unknown},
        {"session.INPUT_TRANSCRIPT.delta", Route::unknown},
        {"", Route::unknown},
    };
    for (const auto& [type, expected] : cases) {
        // Both routes are compared as their raw strings, so a mismatch prints readable names.
        EXPECT_EQ(toRaw(Route::Value(Route::route(QString::fromUtf8(type)))).toStdString(), toRaw(Route::Value(expected)).toStdString())
            << type;
    }
}

// One event fed to a reader, and what it should yield.
struct EventRoutingStep {
    const char* type;
    std::optional<QString> delta;
    // Passed on exactly as given. Delta steps repeat the delta here, as wholeText() falls back to
    // it, so the reader must not treat its presence as a sign of a finished turn.
    std::optional<QString> wholeText;
    // nullopt when the reader must hand nothing on for this event.
    std::optional<Text> yields;
};

// With whole false the text is one delta's piece; with true it is a completion's full text,
// delivered because no deltas came before it in the turn.
Text source(const char* text, bool whole = false)
{
    return {Stream::source, QString::fromUtf8(text), whole};
}

Text translation(const char* text, bool whole = false)
{
    return {Stream::translation, QString::fromUtf8(text), whole};
}

// Uses a fresh reader per call and keeps it across the steps, so scenarios are independent but the
// order within one matters. A failed step does not stop the run, so later failures may follow from
// it.
void play(const char* name, const std::vector<EventRoutingStep>& steps)
{
    RealtimeStreamReader reader;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const EventRoutingStep& step = steps[i];
        EXPECT_EQ(reader.read(QString::fromUtf8(step.type), step.delta, step.wholeText), step.yields)
            << name << ", step " << i << " (" << step.type << ")";
    }
}

TEST(RealtimeStreamReaderTest, ATurnArrivesOnceAsDeltasOrAsItsWholeText)
{
    const char* inDelta = "session.input_transcript.delta";
    const char* inDone = "session.input_transcript.completed";
    const char* outDelta = "session.output_transcript.delta";
    const char* outDone = "session.output_transcript.done";

    // The deltas count 2 and 3 characters, so the first completion finds 5, yields nothing and
    // resets the count to 0. Delivering a whole text adds nothing to the count, which is why the
    // same words completed twice are delivered twice: repeats are not filtered by content.
    play("deltas, then the completion of the same family",
         {{inDelta, some("こん"), some("こん"), source("こん")},
          {inDelta, some("にちは"), some("にちは"), source("にちは")},
          {inDone, {}, some("こんにちは"), std::nullopt},
          // The count was reset: a turn without deltas delivers its whole text.
          {inDone, {}, some("ありがとう"), source("ありがとう", true)},
          {inDone, {}, some("ありがとう"), source("ありがとう", true)}});

    // The source completion finds a source count of 0 although the translation stands at 2, and
    // its reset leaves that 2 in place to suppress the translation's own completion.
    play("the streams count apart",
         {{outDelta, some("你好"), some("你好"), translation("你好")},
          {inDone, {}, some("はい"), source("はい", true)},
          {outDone, {}, some("你好"), std::nullopt},
          {outDone, {}, some("谢谢"), translation("谢谢", true)}});

    // Completions with empty or missing text do not claim the stream either, or the last step
    // would be dropped.
    play("empty deltas and completions without text",
         {{inDelta, some(""), some(""), std::nullopt},
          {inDelta, std::nullopt, std::nullopt, std::nullopt},
          {inDone, {}, some(""), std::nullopt},
          {inDone, {}, std::nullopt, std::nullopt},
          // The empty delta fixed no family: another spelling may still take the stream.
          {"conversation.item.input_audio_transcription.delta", some("あ"), some("あ"), source("あ")}});

    // The failure resets the count from 2 to 0 and its own text is not delivered. The following
    // whole text therefore repeats the piece already handed out, so a consumer must let it replace
    // the turn's deltas rather than append it.
    play("a source failure in mid-turn lets the completion deliver the whole turn",
         {{inDelta, some("途中"), some("途中"), source("途中")},
          {"session.input_transcript.failed", {}, some("ignored"), std::nullopt},
          {inDone, {}, some("途中まで全部"), source("途中まで全部", true)}});

    // The last step is the proof: the completion is still suppressed, so the count of 1 survived
    // the four events between.
    play("errors, ends, ignorable and unknown events change nothing",
         {{inDelta, some("一"), some("一"), source("一")},
          {"error", some("x"), some("x"), std::nullopt},
          {"session.closed", {}, some("x"), std::nullopt},
          {"session.updated", some("x"), some("x"), std::nullopt},
          {"session.input_transcript.started", some("x"), some("x"), std::nullopt},
          {inDone, {}, some("一"), std::nullopt}});
}

TEST(RealtimeStreamReaderTest, TheFirstFamilyToDeliverTextOwnsItsStream)
{
    const char* audioDelta = "conversation.item.input_audio_transcription.delta";
    const char* audioDone = "conversation.item.input_audio_transcription.completed";
    // Ownership is checked before the count. The fifth step shows it: the count is already back at
    // 0, yet the other family's completion yields nothing, while the owner's next one delivers.
    play("the other spelling is dropped for the rest of the connection",
         {{audioDelta, some("今日"), some("今日"), source("今日")},
          {"session.input_transcript.delta", some("今日"), some("今日"), std::nullopt},
          // Another family's completion does not reset the count either.
          {"session.input_transcript.completed", {}, some("今日"), std::nullopt},
          {audioDone, {}, some("今日"), std::nullopt},
          {"session.input_transcript.completed", {}, some("明日"), std::nullopt},
          {audioDone, {}, some("明日"), source("明日", true)},
          // The translation stream is free to take any family.
          {"response.output_audio_transcript.delta", some("今天"), some("今天"), translation("今天")},
          {"session.output_transcript.delta", some("今天"), some("今天"), std::nullopt}});

    // The family is the type without its ending, so a stream claimed by ".done" still accepts
    // ".delta" of the same spelling.
    play("a whole text fixes the family too",
         {{"session.input_transcript.done", {}, some("はい"), source("はい", true)},
          {audioDelta, some("はい"), some("はい"), std::nullopt},
          {"session.input_transcript.delta", some("いいえ"), some("いいえ"), source("いいえ")}});
}

TEST(RealtimeStreamReaderTest, AGivenRouteOverridesTheTypesOwnRoute)
{
    RealtimeStreamReader reader;
    // The given route alone decides that this type, absent from the routing table above, is a
    // translation delta.
    EXPECT_EQ(reader.read(u"custom.thing", some("文字"), some("文字"), Route(Route::translationDelta)),
              translation("文字"));
    // The override also works the other way: by its own type this event would be a source delta.
    EXPECT_EQ(reader.read(u"session.input_transcript.delta", some("x"), some("x"), Route(Route::ignorable)),
              std::nullopt);
    // Characters, not code units, are counted; any count suppresses the whole text.
    EXPECT_EQ(reader.deltaCharsThisTurn.at(Stream::translation), 2);
    // A type without a known ending is kept whole as the family's spelling.
    EXPECT_EQ(reader.spelling.at(Stream::translation), QStringLiteral("custom.thing"));
}

} // namespace
