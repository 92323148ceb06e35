/*
 * Checks that transcript events survive the trip between JSON text and memory, and that bad input
 * is refused. Text goes through json::parseObject into TranscriptEvent::fromJson and comes back
 * through toJson or jsonLine, which yields an optional line ending in a newline. One helper lets
 * read errors escape into the test, another turns them into a message that can be compared. The
 * tests share just the constant example lines, so they can run in any order. The round-trip checks
 * lean on the event's equality operator, whose own rules are pinned by a separate test.
 */
#include "base/json.h"
#include "transcript/transcript_event.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <cmath>
#include <random>

using namespace aurelin;

namespace {

using Payload = TranscriptEvent::Payload;

const char* const exampleLines[] = {
    R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":787140000.5,"receivedAt":787140001.25,"channel":"microphone","payload":{"sourceDelta":{"text":"今日はいい天気ですね。"}}})",
    R"({"id":"B064D7D4-15C8-4876-ACA0-D0D49F88F9A9","at":787140001.75,"channel":"microphone","payload":{"streamedTranslationDelta":{"text":"今天天气真好。"}}})",
    R"({"id":"1BF514AA-CABD-433B-9729-22897C455293","at":787140002.5,"channel":"microphone","payload":{"sentenceClosed":{"_0":{"raw":"129B7F07-4FE2-442F-AEE8-F1AA7350E2C0"},"reason":"punctuation"}}})",
    R"({"id":"0D5CF1EE-E80A-4AB2-B7B5-F9F92FCD7BBE","at":787140003.1,"channel":"microphone","payload":{"utteranceClosed":{"reason":"idle"}}})",
    R"({"id":"C2FA5EAC-D381-44EC-9E04-EA5AA8449C46","at":787140004.75,"channel":"microphone","payload":{"sentenceTranslated":{"_0":{"raw":"129B7F07-4FE2-442F-AEE8-F1AA7350E2C0"},"text":"今天天气很好啊。","origin":"refined"}}})",
    R"({"id":"5B0E2D71-9C3A-4E68-B1F4-7A2C9D8E6F13","at":787140030,"channel":"system","payload":{"glossaryLearned":{"terms":[{"written":"佐藤","heard":"砂糖","translated":"佐藤"},{"written":"新宿"}]}}})",
    R"({"id":"E47A1C09-3D5B-4F26-8A9E-0C6B2F1D7A58","at":787140040.2,"channel":"system","payload":{"sourceStreamLost":{}}})",
};

// A JsonError is not caught here, so a line that cannot be read fails the calling test instead of
// yielding a half-filled event.
TranscriptEvent read(const char* line)
{
    return TranscriptEvent::fromJson(json::parseObject(QByteArray(line)));
}

// Turns the outcome of a read into a string: the error's message, or the marker "<read>" on
// success. The marker lets one comparison cover both outcomes, so no real error message may have
// that text. Exceptions other than JsonError pass through and fail the test.
QString readFailure(const QByteArray& line)
{
    try {
        (void)TranscriptEvent::fromJson(json::parseObject(line));
    } catch (const JsonError& error) {
        return error.message();
    }
    return QStringLiteral("<read>");
}

// The result of parseUuid is dereferenced unchecked, so pass only well-formed identifiers.
QUuid uuid(const char* text)
{
    return *parseUuid(QString::fromLatin1(text));
}

TEST(TranscriptEventTest, ExampleLinesReadAndWriteBackEqual)
{
    for (const char* line : exampleLines) {
        const TranscriptEvent event = read(line);
        // Parsed values are compared, not bytes, so key order and spacing in the example do not
        // matter.
        EXPECT_EQ(event.toJson(), json::parseObject(QByteArray(line))) << line;
        const QByteArray written = *event.jsonLine();
        EXPECT_TRUE(written.endsWith('\n'));
        // Together with the endsWith check this means the one newline is the terminator, which a
        // log with one event per line depends on.
        EXPECT_EQ(written.count('\n'), 1) << written.constData();
        EXPECT_EQ(TranscriptEvent::fromJson(json::parseObject(written)), event) << line;
    }

    // The loop above would still pass if reader and writer made the same mistake, for instance
    // swapping two fields. From here on the fields are compared with values stated independently.
    const TranscriptEvent first = read(exampleLines[0]);
    EXPECT_EQ(first.id, uuid("8AC53530-57DE-4578-8FCB-5A34449C4A9A"));
    // Pins the zero point of the seconds count: 787140000.5 must be 2025-12-11 10:00:00.500 UTC,
    // which puts second 0 at the start of 2001 UTC, not at the Unix epoch. The offset between the
    // two is 978307200 seconds.
    EXPECT_EQ(first.at.toDateTime(), QDateTime::fromString(QStringLiteral("2025-12-11T10:00:00.500Z"), Qt::ISODateWithMs));
    EXPECT_EQ(first.receivedAt, Date{787140001.25});
    EXPECT_EQ(first.channel, CaptureChannel::microphone);
    EXPECT_EQ(first.payload, Payload::sourceDelta(QStringLiteral("今日はいい天気ですね。")));

    const SentenceID sentence{uuid("129B7F07-4FE2-442F-AEE8-F1AA7350E2C0")};
    EXPECT_EQ(read(exampleLines[2]).payload, Payload::sentenceClosed(sentence, BoundaryReason::punctuation));
    EXPECT_EQ(read(exampleLines[4]).payload,
              Payload::sentenceTranslated(sentence, QStringLiteral("今天天气很好啊。"), TranslationOrigin::refined));
    // The second term has only its written form in the JSON, so the two missing keys must come
    // back as nullopt and not as empty strings.
    EXPECT_EQ(read(exampleLines[5]).payload,
              Payload::glossaryLearned({{QStringLiteral("佐藤"), QStringLiteral("砂糖"), QStringLiteral("佐藤")},
                                        {QStringLiteral("新宿"), std::nullopt, std::nullopt}}));
    // Integral dates are written without a fractional part, like the example.
    EXPECT_TRUE(read(exampleLines[5]).jsonLine()->contains(R"("at":787140030,)"));
}

TEST(TranscriptEventTest, ReceivedAtIsLeftOutWhenAbsent)
{
    // A missing key and an explicit null both read as no value. Writing drops the key in both
    // cases, so the null form does not come back as it was.
    for (const char* line : {
             R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1.5,"channel":"system","payload":{"sourceStreamRestored":{}}})",
             R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1.5,"receivedAt":null,"channel":"system","payload":{"sourceStreamRestored":{}}})",
         }) {
        const TranscriptEvent event = read(line);
        EXPECT_EQ(event.receivedAt, std::nullopt) << line;
        EXPECT_FALSE(event.jsonLine()->contains("receivedAt")) << line;
    }
}

TEST(TranscriptEventTest, MalformedPayloadsFailWithTheKeyCountMessage)
{
    const QString message = json::invalidKeyCountMessage.toString();
    // Four ways to miss the rule that a payload names exactly one known case: no key, two known
    // cases without content, two known cases with content, and one unknown key. Unknown keys do
    // not count, which is why the next test can read a payload holding utteranceClosed beside
    // "later".
    for (const char* payload : {
             R"({})",
             R"({"sourceStreamLost":{},"sourceStreamRestored":{}})",
             R"({"sourceDelta":{"text":"a"},"streamedTranslationDelta":{"text":"b"}})",
             R"({"somethingElse":{}})",
         }) {
        // The literal stops right after "payload": and the closing brace is added behind the
        // payload, so each variant sits in an otherwise valid event and can fail only because of
        // its payload.
        const QByteArray line = QByteArray(R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1,"channel":"system","payload":)")
            + payload + "}";
        EXPECT_EQ(readFailure(line), message) << payload;
    }
}

TEST(TranscriptEventTest, ReadingIsStrict)
{
    // One input line and whether it must read; the name is what a failure prints. A new row should
    // break one thing only, or the failure would not show which rule refused it.
    struct Case {
        const char* name;
        const char* line;
        bool reads;
    };
    // The first three rows show what is tolerated: unread keys in a case, in the event and beside
    // the case. The others show what is not: missing required keys, wrong JSON types and unknown
    // enum words. Enum words are matched by case, so "System" is refused although "system" reads.
    const Case cases[] = {
        {"lost with empty object", R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1,"channel":"system","payload":{"sourceStreamLost":{}}})", true},
        {"lost with unread keys", R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1,"channel":"system","payload":{"sourceStreamLost":{"x":1}}})", true},
        {"case and unknown key", R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1,"channel":"system","extra":2,"payload":{"utteranceClosed":{"reason":"idle","y":0},"later":{}}})", true},
        {"lost case not an object", R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1,"channel":"system","payload":{"sourceStreamLost":true}})", false},
        {"unknown reason", R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1,"channel":"system","payload":{"utteranceClosed":{"reason":"timeout"}}})", false},
        {"unknown origin", R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1,"channel":"system","payload":{"sourceRevised":{"_0":{"raw":"129B7F07-4FE2-442F-AEE8-F1AA7350E2C0"},"text":"t","origin":"streamed"}}})", false},
        {"unknown channel", R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1,"channel":"System","payload":{"sourceStreamLost":{}}})", false},
        {"closed without _0", R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1,"channel":"system","payload":{"sentenceClosed":{"reason":"idle"}}})", false},
        {"identifier without raw", R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1,"channel":"system","payload":{"sentenceClosed":{"_0":{"id":"129B7F07-4FE2-442F-AEE8-F1AA7350E2C0"},"reason":"idle"}}})", false},
        {"delta without text", R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1,"channel":"system","payload":{"sourceDelta":{}}})", false},
        {"text not a string", R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1,"channel":"system","payload":{"sourceDelta":{"text":3}}})", false},
        {"furigana without ruby", R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1,"channel":"system","payload":{"sentenceFurigana":{"_0":{"raw":"129B7F07-4FE2-442F-AEE8-F1AA7350E2C0"}}}})", false},
        {"terms not an array", R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1,"channel":"system","payload":{"glossaryLearned":{"terms":{}}}})", false},
        {"term without written", R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1,"channel":"system","payload":{"glossaryLearned":{"terms":[{"heard":"x"}]}}})", false},
        {"missing id", R"({"at":1,"channel":"system","payload":{"sourceStreamLost":{}}})", false},
        {"id not a uuid", R"({"id":"8AC53530","at":1,"channel":"system","payload":{"sourceStreamLost":{}}})", false},
        {"missing at", R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","channel":"system","payload":{"sourceStreamLost":{}}})", false},
        {"at as text", R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":"1","channel":"system","payload":{"sourceStreamLost":{}}})", false},
        {"receivedAt as text", R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1,"receivedAt":"2","channel":"system","payload":{"sourceStreamLost":{}}})", false},
        {"missing channel", R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1,"payload":{"sourceStreamLost":{}}})", false},
        {"missing payload", R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1,"channel":"system"})", false},
        {"payload not an object", R"({"id":"8AC53530-57DE-4578-8FCB-5A34449C4A9A","at":1,"channel":"system","payload":"sourceStreamLost"})", false},
    };
    for (const auto& c : cases) {
        // Both sides are booleans: a row with reads set to false passes on any JsonError, whatever
        // its message.
        EXPECT_EQ(readFailure(QByteArray(c.line)) == QStringLiteral("<read>"), c.reads) << c.name;
    }
    // Hands an array straight to fromJson, without parseObject in between, so it is fromJson
    // itself that must refuse a value that is not an object.
    EXPECT_THROW((void)TranscriptEvent::fromJson(QJsonValue(QJsonArray{})), JsonError);
}

TEST(TranscriptEventTest, LowerCaseIdentifiersReadAndAreWrittenUpperCase)
{
    const TranscriptEvent event = read(
        R"({"id":"8ac53530-57de-4578-8fcb-5a34449c4a9a","at":2,"channel":"system","payload":{"sentenceFurigana":{"_0":{"raw":"129b7f07-4fe2-442f-aee8-f1aa7350e2c0"},"ruby":"x"}}})");
    EXPECT_EQ(event.id, uuid("8AC53530-57DE-4578-8FCB-5A34449C4A9A"));
    // as() gives a pointer to the content of the named case, so this line also relies on the
    // payload having been read as SentenceFurigana.
    EXPECT_EQ(event.payload.as<Payload::SentenceFurigana>()->sentenceID.raw, uuid("129B7F07-4FE2-442F-AEE8-F1AA7350E2C0"));
    const QByteArray line = *event.jsonLine();
    // QByteArray::contains is case-sensitive, so finding the upper-case form proves the identifier
    // was rewritten and not copied from the input.
    EXPECT_TRUE(line.contains("8AC53530-57DE-4578-8FCB-5A34449C4A9A"));
    EXPECT_TRUE(line.contains("129B7F07-4FE2-442F-AEE8-F1AA7350E2C0"));
}

TEST(TranscriptEventTest, EveryCaseRoundTripsExactly)
{
    const SentenceID sentence = SentenceID::make();
    // Holds what JSON text handles specially: line breaks, a tab, quotes, a backslash, a slash, a
    // character outside the 16-bit range and a combining accent. The newline inside it must be
    // escaped, or the count of one newline per line below would fail.
    const QString awkward = QStringLiteral("一行\n二行\r\t\"引用\" \\ a/b 😀 e\u0301");
    // The list is kept by hand, so a new payload case is tested only once it is added here. The
    // glossary term puts an empty heard form next to an absent translation.
    const Payload payloads[] = {
        Payload::sourceDelta(awkward),
        Payload::streamedTranslationDelta(QString()),
        Payload::sentenceClosed(sentence, BoundaryReason::lengthCap),
        Payload::utteranceClosed(BoundaryReason::sessionEnd),
        Payload::sentenceTranslated(sentence, awkward, TranslationOrigin::reverseToJapanese),
        Payload::glossaryLearned({{QStringLiteral("佐藤"), QString(), std::nullopt}}),
        Payload::sourceRevised(sentence, QStringLiteral("直した"), SourceRevisionOrigin::contextual),
        Payload::sentenceFurigana(sentence, QStringLiteral("{今日|きょう}")),
        Payload::sentenceTranslationFailed(sentence, QStringLiteral("超时")),
        Payload::sourceStreamLost(),
        Payload::sourceStreamRestored(),
    };
    // The fixed seed gives the same dates on each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937_64 random(7);
    // The range reaches below zero, covering dates before the reference point, and the drawn
    // values have long fractions that a shortened number format would lose.
    std::uniform_real_distribution<double> seconds(-1e9, 1e10);
    for (const Payload& payload : payloads) {
        for (const bool withReceived : {false, true}) {
            // With withReceived set, the two draws may happen in either order, as C++ leaves
            // argument order open. Nothing depends on it, because the checks compare with the
            // event that was built.
            const TranscriptEvent event = TranscriptEvent::make(
                Date{seconds(random)}, CaptureChannel::system, payload,
                withReceived ? std::optional(Date{seconds(random)}) : std::nullopt);
            const QByteArray line = *event.jsonLine();
            EXPECT_EQ(line.count('\n'), 1) << line.constData();
            const TranscriptEvent back = TranscriptEvent::fromJson(json::parseObject(line));
            EXPECT_EQ(back, event) << line.constData();
            // Exact comparison of doubles without tolerance: the text must hold enough digits to
            // restore the same value.
            EXPECT_EQ(back.at.seconds, event.at.seconds);
            EXPECT_EQ(toRaw(back.payload.kind()), toRaw(payload.kind()));
        }
    }
    // A slash is written as \/ in strings. JSON reads both forms as the same character, so only a
    // check on the written bytes can notice a change.
    EXPECT_TRUE(TranscriptEvent::make(Date{1}, CaptureChannel::system, Payload::sourceDelta(QStringLiteral("a/b")))
                    .jsonLine()
                    ->contains(R"("a\/b")"));
}

TEST(TranscriptEventTest, EqualityTakesEveryField)
{
    const TranscriptEvent event = TranscriptEvent::make(Date{5}, CaptureChannel::microphone,
                                                        Payload::sourceDelta(QStringLiteral("caf\u00E9")), Date{6});
    // Copies keep the id, so each variant below differs from the original only in the field that
    // is changed.
    TranscriptEvent decomposed = event;
    decomposed.payload = Payload::sourceDelta(QStringLiteral("cafe\u0301"));
    // The accented letter as one code point equals the letter plus combining accent: text is
    // compared by canonical equivalence, not by code units.
    EXPECT_EQ(decomposed, event);

    TranscriptEvent otherPayload = event;
    otherPayload.payload = Payload::streamedTranslationDelta(QStringLiteral("caf\u00E9"));
    TranscriptEvent otherText = event;
    otherText.payload = Payload::sourceDelta(QStringLiteral("cafe"));
    TranscriptEvent noReceived = event;
    noReceived.receivedAt.reset();
    TranscriptEvent otherChannel = event;
    otherChannel.channel = CaptureChannel::system;
    TranscriptEvent otherAt = event;
    // A difference of one microsecond is enough to make two events unequal.
    otherAt.at = Date{5.000001};
    for (const TranscriptEvent& other : {otherPayload, otherText, noReceived, otherChannel, otherAt}) {
        EXPECT_NE(other, event);
    }
    // Equal arguments still give unequal events, because make gives each event an id of its own.
    EXPECT_NE(TranscriptEvent::make(Date{5}, CaptureChannel::microphone, Payload::sourceStreamLost()),
              TranscriptEvent::make(Date{5}, CaptureChannel::microphone, Payload::sourceStreamLost()));
}

TEST(TranscriptEventTest, AnEventWithANonFiniteDateHasNoLine)
{
    // JSON has no number for NaN or infinity, so jsonLine returns nullopt. Callers must test the
    // result before dereferencing it. Either date is enough to cause this, as the second check
    // shows with receivedAt.
    EXPECT_EQ(TranscriptEvent::make(Date{NAN}, CaptureChannel::system, Payload::sourceStreamLost()).jsonLine(),
              std::nullopt);
    EXPECT_EQ(TranscriptEvent::make(Date{1}, CaptureChannel::system, Payload::sourceStreamLost(), Date{INFINITY})
                  .jsonLine(),
              std::nullopt);
}

} // namespace
