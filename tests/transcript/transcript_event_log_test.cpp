/*
 * Checks that an event log keeps its meaning through compaction and storage. Compaction works on
 * runs, the deltas of one channel and stream between two of that channel's other events, and
 * leaves at most two: the first, carrying the joined text, and the last, unchanged. Logs are
 * written as short tokens and results compared by position in the input; random logs are compared
 * through a view of what the fold can see. The last tests store logs as a JSON object, rejected as
 * a whole when damaged, and as JSON lines, read up to the first bad one.
 */
#include "base/json.h"
#include "transcript/transcript_event_log.h"

#include <gtest/gtest.h>

#include <random>

using namespace aurelin;

namespace {

using Payload = TranscriptEvent::Payload;

// One event per token: channel ('S' system, 'M' microphone), kind ('s' source delta,
// 't' translation delta, 'c' sentence closed, 'u' utterance closed), then the delta text.
TranscriptEventLog logOf(std::initializer_list<const char*> tokens)
{
    TranscriptEventLog log;
    // Events are a quarter second apart and received an eighth later; both steps are exact in
    // binary, so times can be compared for equality.
    double at = 100;
    for (const char* token : tokens) {
        // Any first letter but S means the microphone. A token needs both letters; for `Sc` the
        // text after them is empty.
        const CaptureChannel channel = token[0] == 'S' ? CaptureChannel::system : CaptureChannel::microphone;
        const QString text = QString::fromUtf8(token + 2);
        Payload payload;
        switch (token[1]) {
        case 's': payload = Payload::sourceDelta(text); break;
        case 't': payload = Payload::streamedTranslationDelta(text); break;
        case 'c': payload = Payload::sentenceClosed(SentenceID::make(), BoundaryReason::punctuation); break;
        default: payload = Payload::utteranceClosed(BoundaryReason::idle); break;
        }
        at += 0.25;
        log.events.append(TranscriptEvent::make(Date{at}, channel, payload, Date{at + 0.125}));
    }
    return log;
}

QString deltaText(const TranscriptEvent& event)
{
    if (const auto* source = event.payload.as<Payload::SourceDelta>()) {
        return source->text;
    }
    if (const auto* translation = event.payload.as<Payload::StreamedTranslationDelta>()) {
        return translation->text;
    }
    return QStringLiteral("<not a delta>");
}

struct Kept {
    int index;         // position in the input log
    const char* text;  // the delta text it carries afterwards; nullptr for other events
};

// An entry with text must match its input event in id, times, channel and kind, while the text may
// differ; one without must be equal as a whole. An empty string is still a text, only nullptr is
// not.
void expectCompactedTo(const TranscriptEventLog& input, std::vector<Kept> expected, const char* name)
{
    const TranscriptEventLog result = input.compacted();
    ASSERT_EQ(result.events.size(), qsizetype(expected.size())) << name;
    for (size_t k = 0; k < expected.size(); ++k) {
        // For merged text the index is that of the run's first delta, so id and times are checked
        // against that one.
        const TranscriptEvent& original = input.events[expected[k].index];
        const TranscriptEvent& kept = result.events[qsizetype(k)];
        EXPECT_EQ(kept.id, original.id) << name << " #" << k;
        EXPECT_EQ(kept.at, original.at) << name << " #" << k;
        EXPECT_EQ(kept.receivedAt, original.receivedAt) << name << " #" << k;
        EXPECT_EQ(kept.channel, original.channel) << name << " #" << k;
        EXPECT_EQ(kept.payload.kind(), original.payload.kind()) << name << " #" << k;
        if (expected[k].text) {
            EXPECT_EQ(deltaText(kept), QString::fromUtf8(expected[k].text)) << name << " #" << k;
        } else {
            EXPECT_EQ(kept, original) << name << " #" << k;
        }
    }
}

TEST(TranscriptEventLogTest, CompactionMergesTheMiddleOfLongRuns)
{
    // The system source run is A, B, C, D: the first takes up B and C, and D stays apart. X and m,
    // from another stream and another channel, neither join nor end it. After `Sc` the
    // translations y and z form a new run of two, too short to merge.
    expectCompactedTo(logOf({"SsA", "SsB", "StX", "SsC", "Msm", "SsD", "Sc", "Sty", "Stz", "Mu", "Su"}),
                      {{0, "ABC"}, {2, "X"}, {4, "m"}, {5, "D"}, {6, nullptr}, {7, "y"}, {8, "z"}, {9, nullptr},
                       {10, nullptr}},
                      "worked example");

    struct Case {
        const char* name;
        TranscriptEventLog log;
        std::vector<Kept> expected;
    };
    // The expected numbers are places in the input: in the third case the system deltas sit at 0,
    // 2, 4 and 5, so 0 becomes abc and 5 keeps d, with the microphone's close at 3 left in
    // between.
    const Case cases[] = {
        {"two deltas stay", logOf({"Ssa", "Ssb", "Sc"}), {{0, "a"}, {1, "b"}, {2, nullptr}}},
        {"three become two", logOf({"Ssa", "Ssb", "Ssc", "Sc"}), {{0, "ab"}, {2, "c"}, {3, nullptr}}},
        {"a microphone close does not end a system run",
         logOf({"Ssa", "Msm", "Ssb", "Mc", "Ssc", "Ssd", "Msn", "Su"}),
         {{0, "abc"}, {1, "m"}, {3, nullptr}, {5, "d"}, {6, "n"}, {7, nullptr}}},
        {"channels merge separately", logOf({"Ssa", "Msm", "Ssb", "Msn", "Ssc", "Mso", "Msp"}),
         {{0, "ab"}, {1, "mno"}, {4, "c"}, {6, "p"}}},
        {"interleaved streams form their own runs, ended together",
         logOf({"Ssa", "Stx", "Ssb", "Sty", "Ssc", "Stz", "Sc", "Ssd", "Sse", "Sse"}),
         {{0, "ab"}, {1, "xy"}, {4, "c"}, {5, "z"}, {6, nullptr}, {7, "de"}, {9, "e"}}},
        {"a trailing run is merged and keeps its last", logOf({"Mu", "Msa", "Msb", "Msc", "Msd"}),
         {{0, nullptr}, {1, "abc"}, {4, "d"}}},
        {"empty texts are deltas", logOf({"Ss", "Ss", "Ssx", "Ss", "Su"}), {{0, "x"}, {3, ""}, {4, nullptr}}},
    };
    for (const auto& c : cases) {
        expectCompactedTo(c.log, c.expected, c.name);
    }
}

TEST(TranscriptEventLogTest, TheMergedEventKeepsTheFirstDeltasTimes)
{
    TranscriptEventLog log = logOf({"Ssa", "Ssb", "Ssc"});
    // Only the first delta lacks a receive time; the merged event must stay without one and not
    // borrow it from the second.
    log.events[0].receivedAt.reset();
    const TranscriptEventLog result = log.compacted();
    ASSERT_EQ(result.events.size(), 2);
    EXPECT_EQ(result.events[0].receivedAt, std::nullopt);
    EXPECT_EQ(result.events[0].at, log.events[0].at);
}

TEST(TranscriptEventLogTest, NothingToMergeReturnsTheLogWithoutCopying)
{
    // None of these logs has a run longer than two deltas, so there is nothing to fold.
    for (const TranscriptEventLog& log : {TranscriptEventLog{}, logOf({"Sc", "Mu", "Su"}),
                                          logOf({"Ssa", "Ssb", "Sc", "Sta", "Mta", "Mtb", "Mu"})}) {
        const TranscriptEventLog result = log.compacted();
        EXPECT_EQ(result, log);
        // Equal addresses show that the result shares the input's list; `constData` does not
        // detach, so asking for it does not cause a copy.
        EXPECT_EQ(result.events.constData(), log.events.constData());
    }
}

// What the fold of a log can see of its deltas: per channel, each stretch between two of the
// channel's other events, with each stream's joined text and its first and last delta; and
// every other event in log order.
QStringList foldView(const TranscriptEventLog& log)
{
    QStringList view;
    for (const CaptureChannel channel : allCases<CaptureChannel>()) {
        struct Run {
            QString text;
            const TranscriptEvent* first = nullptr;
            const TranscriptEvent* last = nullptr;
        };
        // Index 0 gathers source deltas, 1 translation deltas, for the stretch now open in this
        // channel.
        Run runs[2];
        const auto describe = [](const TranscriptEvent* e) {
            if (!e) {
                return QStringLiteral("-");
            }
            // Seventeen significant digits tell any two different doubles apart, so a shifted time
            // cannot hide in the text.
            return QStringLiteral("%1@%2/%3")
                .arg(e->id.toString(), QString::number(e->at.seconds, 'g', 17),
                     e->receivedAt ? QString::number(e->receivedAt->seconds, 'g', 17) : QStringLiteral("none"));
        };
        const auto flush = [&] {
            // Writes both streams even when empty, so the number of lines also shows how many
            // stretches the channel has.
            for (Run& run : runs) {
                view << QStringLiteral("%1 [%2] %3 .. %4").arg(toRaw(channel), run.text, describe(run.first), describe(run.last));
                run = Run{};
            }
        };
        for (const TranscriptEvent& event : log.events) {
            if (event.channel != channel) {
                continue;
            }
            const auto kind = event.payload.kind();
            if (kind == Payload::Kind::sourceDelta || kind == Payload::Kind::streamedTranslationDelta) {
                Run& run = runs[kind == Payload::Kind::sourceDelta ? 0 : 1];
                run.text += deltaText(event);
                // Points into the log, which does not change while the view is made.
                run.first = run.first ? run.first : &event;
                run.last = &event;
                continue;
            }
            flush();
        }
        // No other event closes the channel's last stretch, so it is written here.
        flush();
    }
    for (const TranscriptEvent& event : log.events) {
        const auto kind = event.payload.kind();
        if (kind != Payload::Kind::sourceDelta && kind != Payload::Kind::streamedTranslationDelta) {
            view << QString::fromUtf8(*event.jsonLine());
        }
    }
    return view;
}

TEST(TranscriptEventLogTest, CompactionKeepsWhatTheFoldSeesAndIsIdempotent)
{
    std::mt19937 random(2024);
    for (int round = 0; round < 200; ++round) {
        TranscriptEventLog log;
        const int length = int(random() % 60);
        for (int i = 0; i < length; ++i) {
            const CaptureChannel channel = random() % 2 ? CaptureChannel::system : CaptureChannel::microphone;
            // Four in ten are source deltas and four translation deltas; the other two end the
            // runs of their channel.
            const unsigned pick = random() % 10;
            const QString text = QString::number(i) + QStringLiteral("字");
            const Payload payload = pick < 4   ? Payload::sourceDelta(text)
                : pick < 8                     ? Payload::streamedTranslationDelta(text)
                : pick < 9                     ? Payload::sentenceClosed(SentenceID::make(), BoundaryReason::idle)
                                               : Payload::sourceStreamLost();
            // Times are random and not ascending, so a run has to follow log order. The number in
            // each text shows a delta that was lost or moved.
            log.events.append(TranscriptEvent::make(Date{double(random() % 1000)}, channel, payload,
                                                    random() % 2 ? std::optional(Date{double(i)}) : std::nullopt));
        }
        const TranscriptEventLog compacted = log.compacted();
        EXPECT_EQ(foldView(compacted), foldView(log)) << "round " << round;
        // A compacted run has at most two deltas, so a second pass finds nothing to merge and, as
        // checked next, shares the list.
        EXPECT_EQ(compacted.compacted(), compacted) << "round " << round;
        EXPECT_EQ(compacted.compacted().events.constData(), compacted.events.constData()) << "round " << round;
    }
}

TEST(TranscriptEventLogTest, JsonIsAnObjectWithEvents)
{
    const TranscriptEventLog log = logOf({"Ssa", "Stb", "Sc"});
    const QJsonObject object = log.toJson();
    EXPECT_EQ(object.keys(), QStringList{QStringLiteral("events")});
    EXPECT_EQ(TranscriptEventLog::fromJson(json::parseObject(json::write(object))), log);
    EXPECT_EQ(TranscriptEventLog::fromJson(json::parseObject(R"({"events":[]})")), TranscriptEventLog{});

    QJsonArray damaged = object.value(u"events").toArray();
    // One bad entry after three good ones makes the whole object fail, where JSON lines would keep
    // the good ones before it.
    damaged.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("nope")}});
    for (const QJsonValue& bad : {QJsonValue(QJsonObject{}), QJsonValue(QJsonObject{{QStringLiteral("events"), damaged}}),
                                  QJsonValue(QJsonObject{{QStringLiteral("events"), QJsonObject{}}}), QJsonValue(3)}) {
        EXPECT_THROW((void)TranscriptEventLog::fromJson(bad), JsonError) << json::write(bad).constData();
    }
}

TEST(TranscriptEventLogTest, JsonLinesStopAtTheFirstLineThatDoesNotDecode)
{
    const TranscriptEventLog log = logOf({"Ssa", "Stb", "Sc"});
    const QByteArray lines = log.jsonLines();
    EXPECT_EQ(lines.count('\n'), 3);
    EXPECT_EQ(TranscriptEventLog::fromJsonLines(lines), log);
    // Blank lines before and after are skipped and do not count as damage.
    EXPECT_EQ(TranscriptEventLog::fromJsonLines("\n\n" + lines + "\n"), log);
    // The argument is the first event to write: from index 2 of three only the last is left.
    EXPECT_EQ(log.jsonLines(2), *log.events[2].jsonLine());

    const QList<QByteArray> split = lines.split('\n');
    // The third line is intact but follows a broken one, so only the first event is read.
    const QByteArray damagedSecond = split[0] + "\n{\"id\":\n" + split[2] + "\n";
    EXPECT_EQ(TranscriptEventLog::fromJsonLines(damagedSecond).events, log.events.mid(0, 1));
    // A last line cut off after twenty bytes, as an interrupted write could leave it, is dropped
    // and the three events before it are kept.
    EXPECT_EQ(TranscriptEventLog::fromJsonLines(lines + split[0].left(20)), log);
}

} // namespace
