#include "clients/realtime_transcription/transcription_turn_reader.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace aurelin;

namespace aurelin {
void PrintTo(const TranscriptionTurnReader::Output& output, std::ostream* os)
{
    *os << toRaw(output.kind).toStdString() << "(" << output.previous.toStdString() << "|" << output.text.toStdString()
        << ")";
}
} // namespace aurelin

namespace {

using Output = TranscriptionTurnReader::Output;
using Outputs = std::vector<Output>;

const QString itemPrefix = QStringLiteral("conversation.item.input_audio_transcription.");

TranscriptionWireEvent committed(const QString& id, std::optional<QString> previous = std::nullopt)
{
    return {QStringLiteral("input_audio_buffer.committed"), id, std::move(previous), {}, {}, {}};
}

TranscriptionWireEvent delta(const QString& id, const QString& text)
{
    return {itemPrefix + QStringLiteral("delta"), id, {}, text, {}, {}};
}

TranscriptionWireEvent completed(const QString& id, std::optional<QString> transcript)
{
    return {itemPrefix + QStringLiteral("completed"), id, {}, {}, std::move(transcript), {}};
}

Output text(const char* text)
{
    return Output::newText(QString::fromUtf8(text));
}

class TranscriptionTurnReaderTest : public ::testing::Test {
protected:
    Outputs accept(const TranscriptionWireEvent& event) { return reader.accept(event, now); }

    // Commits and completes n items named prefix0, prefix1, ...
    void finishItems(const QString& prefix, int n)
    {
        for (int i = 0; i < n; ++i) {
            const QString id = prefix + QString::number(i);
            (void)accept(committed(id));
            ASSERT_EQ(accept(completed(id, QStringLiteral("x"))), (Outputs{text("x"), Output::ended()})) << i;
        }
    }

    TranscriptionTurnReader reader;
    Date now{1000};
};

TEST_F(TranscriptionTurnReaderTest, InterleavedItemsComeOutInSpokenOrder)
{
    EXPECT_EQ(accept(committed("A")), Outputs{});
    EXPECT_EQ(accept(committed("B", "A")), Outputs{});
    EXPECT_EQ(accept(delta("B", "世界")), Outputs{});
    EXPECT_EQ(accept(delta("A", "你好")), Outputs{text("你好")});
    EXPECT_EQ(accept(delta("B", "。")), Outputs{});
    EXPECT_EQ(accept(completed("A", "你好，")), (Outputs{text("，"), Output::ended(), text("世界。")}));
    EXPECT_EQ(accept(delta("B", "再见")), Outputs{text("再见")});
    EXPECT_EQ(accept(completed("B", "世界。再见")), Outputs{Output::ended()});
    EXPECT_EQ(reader.headDeadline(), std::nullopt);
}

TEST_F(TranscriptionTurnReaderTest, ANamedPredecessorGoesFirstBeforeItsOwnEventsCome)
{
    EXPECT_EQ(accept(committed("B", "A")), Outputs{});
    EXPECT_EQ(accept(delta("B", "二")), Outputs{});
    EXPECT_EQ(accept(completed("B", "二。")), Outputs{});
    EXPECT_EQ(accept(delta("A", "一")), Outputs{text("一")});
    EXPECT_EQ(accept(completed("A", std::nullopt)), (Outputs{Output::ended(), text("二。"), Output::ended()}));

    // A predecessor named after its successor already waits is put right before it.
    EXPECT_EQ(accept(committed("C")), Outputs{});
    EXPECT_EQ(accept(delta("E", "五")), Outputs{});
    EXPECT_EQ(accept(committed("E", "D")), Outputs{});
    EXPECT_EQ(accept(completed("C", "三")), (Outputs{text("三"), Output::ended()}));
    EXPECT_EQ(accept(completed("D", "四")), (Outputs{text("四"), Output::ended(), text("五")}));
}

TEST_F(TranscriptionTurnReaderTest, TheFinalTranscriptExtendsConfirmsOrRevisesTheDeltas)
{
    struct Case {
        const char* name;
        std::optional<QString> transcript;
        Outputs expected;
    };
    const Case cases[] = {
        {"extends", QStringLiteral("こんにちは。"), {text("。"), Output::ended()}},
        {"equal", QStringLiteral("こんにちは"), {Output::ended()}},
        {"absent", std::nullopt, {Output::ended()}},
        {"differs", QStringLiteral("今日は"), {Output::revised(QStringLiteral("こんにちは"), QStringLiteral("今日は")), Output::ended()}},
        {"empty", QString(), {Output::revised(QStringLiteral("こんにちは"), QString()), Output::ended()}},
    };
    for (const Case& c : cases) {
        TranscriptionTurnReader fresh;
        const QString id = QStringLiteral("item");
        (void)fresh.accept(committed(id), now);
        ASSERT_EQ(fresh.accept(delta(id, "こんに"), now), Outputs{text("こんに")}) << c.name;
        ASSERT_EQ(fresh.accept(delta(id, "ちは"), now), Outputs{text("ちは")}) << c.name;
        EXPECT_EQ(fresh.accept(completed(id, c.transcript), now), c.expected) << c.name;
    }
}

TEST_F(TranscriptionTurnReaderTest, EventsThatNameNoOpenItemChangeNothing)
{
    finishItems("done", 1);
    EXPECT_EQ(accept(delta("done0", "迟到")), Outputs{});
    EXPECT_EQ(accept(completed("done0", "迟到")), Outputs{});
    EXPECT_EQ(accept({itemPrefix + "delta", std::nullopt, {}, QStringLiteral("无主"), {}, {}}), Outputs{});
    EXPECT_EQ(accept({QStringLiteral("conversation.item.created"), QStringLiteral("X"), {}, {}, {}, {}}), Outputs{});
    EXPECT_EQ(accept({QStringLiteral("response.text.delta"), QStringLiteral("Y"), {}, QStringLiteral("?"), {}, {}}), Outputs{});
    EXPECT_EQ(reader.headDeadline(), std::nullopt);

    // None of them left an item that could hold back the next turn.
    EXPECT_EQ(accept(committed("next")), Outputs{});
    EXPECT_EQ(accept(delta("next", "好")), Outputs{text("好")});
}

TEST_F(TranscriptionTurnReaderTest, FinishedIdsAreForgottenOldestFirstAndNeverReopenedByLateEvents)
{
    finishItems("old", 513); // one more than the reader keeps
    // The second oldest is still known as finished, even to a repeated commit.
    EXPECT_EQ(accept(committed("old1")), Outputs{});
    EXPECT_EQ(accept(delta("old1", "迟到")), Outputs{});
    EXPECT_EQ(accept(delta("old0", "迟到")), Outputs{}); // the forgotten oldest does not start an item
    EXPECT_EQ(reader.headDeadline(), std::nullopt);
    EXPECT_EQ(accept(committed("new")), Outputs{});
    EXPECT_EQ(accept(delta("new", "新")), Outputs{text("新")});

    // A never-seen id may start an item with its delta, before its commit is reported.
    EXPECT_EQ(accept(completed("new", std::nullopt)), Outputs{Output::ended()});
    EXPECT_EQ(accept(delta("fresh", "早")), Outputs{text("早")});
}

TEST_F(TranscriptionTurnReaderTest, AHeadItemWithoutFinalTextIsHandedOutAfterThirtySeconds)
{
    EXPECT_EQ(accept(committed("A")), Outputs{});
    EXPECT_EQ(accept(delta("A", "前半")), Outputs{text("前半")});
    EXPECT_EQ(reader.headDeadline(), now + 30);

    now = now + 1;
    EXPECT_EQ(accept(committed("B", "A")), Outputs{});
    EXPECT_EQ(accept(delta("B", "后")), Outputs{});
    EXPECT_EQ(accept(committed("C", "B")), Outputs{});
    EXPECT_EQ(accept(completed("B", "后半")), Outputs{});
    EXPECT_EQ(reader.headDeadline(), Date{1030}); // the head's clock runs from when it became head

    EXPECT_EQ(reader.releaseOverdueHead(Date{1029.9}), std::nullopt);
    const auto release = reader.releaseOverdueHead(Date{1030});
    ASSERT_TRUE(release);
    EXPECT_EQ(release->itemId, QStringLiteral("A"));
    EXPECT_EQ(release->outputs, (Outputs{Output::ended(), text("后半"), Output::ended()}));

    // C is the head now and gets 30 s of its own; A's late text stays out.
    EXPECT_EQ(reader.headDeadline(), Date{1060});
    now = Date{1031};
    EXPECT_EQ(accept(completed("A", "前半全部")), Outputs{});
    EXPECT_EQ(accept(delta("C", "末")), Outputs{text("末")});
    EXPECT_EQ(reader.headDeadline(), Date{1060});
}

} // namespace
