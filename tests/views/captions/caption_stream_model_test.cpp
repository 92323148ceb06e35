/*
 * Checks that CaptionStreamModel, when given a new list of blocks, announces just the rows whose
 * content or placement differs. A recorder listens to the model's change, insert and remove
 * signals and turns them into short strings that are compared in order. The model is always filled
 * once before the recorder is attached, so the first load is not recorded. The last test takes its
 * blocks from a live session, where settled captions are shared between one result and the next.
 */
#include "views/captions/caption_stream_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using Block = CaptionGrouping::CaptionBlock;
using Captions = LiveTranscriptSession::Captions;

namespace {

// The translation is derived from the source, so blocks with different sources differ in both
// texts.
Block captionStreamModelBlock(const QString& source, std::optional<CaptureChannel> channel, std::optional<double> offset)
{
    Block b;
    b.source = source;
    b.translation = source + u"。"_s;
    b.channel = channel;
    b.startOffset = offset;
    return b;
}

// Every announcement of the model, in order: "changed 1-2", "inserted 3-3", "removed 1-2".
class Announcements {
public:
    explicit Announcements(CaptionStreamModel& model)
    {
        // The context object is the receiver, so the connections end with the recorder even if the
        // model lives on. The lambdas hold this recorder's address, and the QObject member also
        // keeps it from being copied.
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &context_,
                         [this](const QModelIndex& a, const QModelIndex& b) {
                             seen << u"changed %1-%2"_s.arg(a.row()).arg(b.row());
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &context_,
                         [this](const QModelIndex&, int a, int b) { seen << u"inserted %1-%2"_s.arg(a).arg(b); });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &context_,
                         [this](const QModelIndex&, int a, int b) { seen << u"removed %1-%2"_s.arg(a).arg(b); });
    }
    // Hands over what was seen and leaves the list empty, so each check covers only the
    // announcements since the one before.
    QStringList take() { return std::exchange(seen, {}); }

private:
    QObject context_;
    QStringList seen;
};

} // namespace

TEST(CaptionStreamModelTest, ANewStreamAnnouncesOnlyTheRowsItChanged)
{
    const auto sys = CaptureChannel::system;
    const auto mic = CaptureChannel::microphone;
    // One channel and steps of 5 seconds: only the first row starts a turn and none has a divider,
    // so each case below changes one thing at a time.
    const std::vector<Block> start = {captionStreamModelBlock(u"一"_s, sys, 0), captionStreamModelBlock(u"二"_s, sys, 5), captionStreamModelBlock(u"三"_s, sys, 10)};
    struct Case {
        const char* name;
        std::vector<Block> next;
        QStringList announced;
    };
    std::vector<Block> textChanged = start;
    textChanged[1].translation = u"改"_s;
    // Built on the changed text, so a single update has to announce both an insertion and a
    // change.
    std::vector<Block> appended = textChanged;
    appended.push_back(captionStreamModelBlock(u"四"_s, sys, 12));
    std::vector<Block> channelChanged = start;
    channelChanged[1].channel = mic; // the row after it starts a turn now too
    std::vector<Block> offsetMoved = start;
    // The gap to the next row becomes 10 - (-30) = 40 seconds. That row's block is untouched, yet
    // it must be announced because its divider is new.
    offsetMoved[1].startOffset = -30; // the next row gains a divider
    // The expected order counts: an insertion comes before the change of an older row.
    // Neighbouring changed rows are announced as one range, and equal blocks cause no signal at
    // all.
    const Case cases[] = {
        {"same", start, {}},
        {"one text", textChanged, {"changed 1-1"}},
        {"text and a new block", appended, {"inserted 3-3", "changed 1-1"}},
        {"channel", channelChanged, {"changed 1-2"}},
        {"offset", offsetMoved, {"changed 1-2"}},
        {"cut", {start[0]}, {"removed 1-2"}},
        {"emptied", {}, {"removed 0-2"}},
    };
    for (const Case& c : cases) {
        CaptionStreamModel model;
        model.setBlocks(Captions(start));
        Announcements announcements(model);
        model.setBlocks(Captions(c.next));
        EXPECT_EQ(announcements.take(), c.announced) << c.name;
        // An assertion, because the loop below uses the row number as an index into the expected
        // blocks.
        ASSERT_EQ(model.count(), int(c.next.size())) << c.name;
        for (int row = 0; row < model.count(); ++row) {
            EXPECT_TRUE(model.block(row) == c.next[size_t(row)]) << c.name << " row " << row;
        }
    }
}

TEST(CaptionStreamModelTest, RowsCarryTheirPlacement)
{
    CaptionStreamModel model;
    // The second block comes 40 seconds after the first on the same channel, so it gets a divider
    // but no turn. The third comes 1 second later on another channel, so it gets the label and the
    // larger space of a turn.
    model.setBlocks(Captions({captionStreamModelBlock(u"一"_s, CaptureChannel::system, 0), captionStreamModelBlock(u"二"_s, CaptureChannel::system, 40),
                              captionStreamModelBlock(u"三"_s, CaptureChannel::microphone, 41)}));
    const auto at = [&](int row, int role) { return model.data(model.index(row), role); };
    EXPECT_EQ(at(0, CaptionStreamModel::TurnLabelRole).toString(), u"电脑"_s);
    EXPECT_FALSE(at(0, CaptionStreamModel::DividerRole).isValid());
    EXPECT_EQ(at(1, CaptionStreamModel::DividerRole).toDouble(), 40);
    EXPECT_EQ(at(1, CaptionStreamModel::SpaceAboveRole).toDouble(), 12);
    EXPECT_FALSE(at(1, CaptionStreamModel::StartsTurnRole).toBool());
    EXPECT_EQ(at(2, CaptionStreamModel::TurnLabelRole).toString(), u"现场"_s);
    EXPECT_EQ(at(2, CaptionStreamModel::SpaceAboveRole).toDouble(), 34);
    // Source and translation are joined by a line break.
    EXPECT_EQ(at(2, Qt::DisplayRole).toString(), u"三\n三。"_s);
}

TEST(CaptionStreamModelTest, ALiveDeltaAfterSettledCaptionsTouchesOnlyTheNewestRow)
{
    LiveTranscriptSession session{TranslationRouter::Config{}, TranscriptSegmenter{}};
    double clock = 787140000;
    // Speaks one finished utterance: the text arrives, the utterance is closed half a second
    // later, and the clock then moves on. Each call takes 20.5 seconds on a clock the test
    // controls, so nothing here waits.
    const auto say = [&](const QString& text) {
        session.ingest(text, TranscriptSegmenter::DeltaKind::source, CaptureChannel::system, Date{clock},
                       std::nullopt);
        clock += 0.5;
        session.closeUtterance(CaptureChannel::system, BoundaryReason::idle, Date{clock});
        clock += 20; // a pause long enough to start a new caption and settle the one before
    };
    for (int i = 0; i < 6; ++i) {
        say(u"第%1句です。"_s.arg(i));
    }
    CaptionStreamModel model;
    const Captions first = session.captionBlocks(false, Date{clock});
    // Without settled captions the shared count further down could match as 0 and prove nothing.
    ASSERT_GT(first.settledCount(), 0);
    model.setBlocks(first);
    Announcements announcements(model);

    // The pause has passed, so this text opens a new caption instead of extending the sixth one.
    session.ingest(u"次は"_s, TranscriptSegmenter::DeltaKind::source, CaptureChannel::system, Date{clock},
                   std::nullopt);
    const Captions second = session.captionBlocks(false, Date{clock});
    // The new result still shares the whole settled part with the first one.
    EXPECT_EQ(second.sharedSettledCount(first), first.settledCount());
    model.setBlocks(second);
    const int last = model.count() - 1;
    // The single entry also shows that the older rows stayed silent.
    EXPECT_EQ(announcements.take(), QStringList{u"inserted %1-%1"_s.arg(last)});

    // The clock has not moved and the utterance is still open, so the text joins the caption just
    // begun. The row count stays the same, and the last row is announced as changed.
    session.ingest(u"議題です"_s, TranscriptSegmenter::DeltaKind::source, CaptureChannel::system, Date{clock},
                   std::nullopt);
    model.setBlocks(session.captionBlocks(false, Date{clock}));
    EXPECT_EQ(announcements.take(), QStringList{u"changed %1-%1"_s.arg(last)});
    EXPECT_EQ(model.block(last).source, u"次は議題です"_s);
}
