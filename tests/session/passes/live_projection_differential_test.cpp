// Random two-channel live sessions driven through the live engine and the transcript's writers:
// after every step the recording's rows and joined texts, rebuilt only from the first changed
// sentence, equal the plain projection of the whole transcript, the caption columns equal a
// fresh computation, and the column values' equality (which skips what two values share)
// agrees with a comparison of every element.

#include "session/live/live_engine.h"
#include "session/passes/transcript_passes.h"
#include "session/view_model_fixture.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <random>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
namespace support = aurelin::testing;

namespace {

using Kind = TranscriptSegmenter::DeltaKind;

// Compares through iterators and so avoids the lists' own operator==, which is itself under test.
// With both ends given, std::equal also reports lists of different length as unequal.
template <class List>
bool sameElements(const List& a, const List& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Holds one live recording, both selected and active, and changes it by one random event per step.
// The seed decides the whole course of events, so a failing seed and step can be run again.
class LiveSession {
public:
    LiveSession(unsigned seed) : random_(seed), vm_(fixture_.makeViewModel())
    {
        RecordingEntry entry = vm_->live().makeRecording(RecordingKind::live, RecordingStatus::recording);
        vm_->setRecordings(std::vector<RecordingEntry>{entry});
        vm_->setSelectedRecordingID(entry.id);
        vm_->setActiveRecordingID(entry.id);
        vm_->setIsLiveInterpreting(true);
        id_ = entry.id;
    }

    // One random event of a live session: a delta, a close, a stream switch, or a model result
    // for some sentence, old ones included.
    void step()
    {
        // Moves time on by 0 to 3 seconds in tenths, so two events can also fall on the same
        // moment.
        fixture_.clock.advance(pick(0, 30) / 10.0);
        // Two of the three values are non-zero, so about two thirds of the events belong to the
        // system channel.
        const CaptureChannel channel = pick(0, 2) ? CaptureChannel::system : CaptureChannel::microphone;
        LiveTranscriptSession& live = *vm_->liveTranscript();
        const Date now = fixture_.clock.now();
        // Out of 100 rolls, 35 are source deltas, 13 translation deltas, 24 closes, 3 stream
        // switches and 25 model results. Those 25 split into 13 translations, 5 source revisions,
        // 4 furigana and 3 failures.
        const int roll = pick(0, 99);
        if (roll < 35) {
            vm_->live().ingestRealtimeDelta(one(sourcePieces), Kind::source, channel, id_);
            return; // the intake projects by itself
        }
        if (roll < 48) {
            vm_->live().ingestRealtimeDelta(one(translationPieces), Kind::streamedTranslation, channel, id_);
            return;
        }
        if (roll < 72) {
            live.closeUtterance(channel, BoundaryReason::idle, now);
        } else if (roll < 75) {
            live.buildFromTranslation(pick(0, 1) == 0, channel, now);
        } else if (const auto sentence = someClosedSentence()) {
            // Reached only when a closed sentence exists. Early in a session such a roll may
            // change nothing, and the step then just projects again.
            if (roll < 88) {
                live.recordTranslation(one(translationPieces), sentence->id,
                                       pick(0, 1) ? TranslationOrigin::refined : TranslationOrigin::provisional,
                                       sentence->channel, now);
            } else if (roll < 93) {
                live.recordSourceRevision(one(revisions), sentence->id, SourceRevisionOrigin::repaired, sentence->channel, now);
            } else if (roll < 97) {
                live.recordFurigana(u"東京(とうきょう)"_s, sentence->id, sentence->channel, now);
            } else {
                live.recordTranslationFailure(u"超时"_s, sentence->id, sentence->channel, now);
            }
        }
        // The branches above write to the transcript directly, so the recording lags behind until
        // this call. Without it the checks after the step would compare against old rows.
        vm_->passes().projectTranscript(id_, RecordingStatus::recording);
    }

    TranslatorViewModel& vm() { return *vm_; }
    [[nodiscard]] const RecordingEntry& entry() const { return *vm_->selectedRecording(); }

private:
    // Both ends are included. How the distribution maps the generator's numbers is left to the
    // standard library, so a seed gives the same session only with the same library.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    QString one(const QStringList& pool) { return pool[pick(0, int(pool.size()) - 1)]; }

    // Mostly a recent closed sentence, now and then one far back.
    std::optional<Sentence> someClosedSentence()
    {
        const SnapshotList<Sentence>& sentences = vm_->liveTranscript()->snapshot().sentences;
        std::vector<qsizetype> closed;
        for (qsizetype i = 0; i < sentences.size(); ++i) {
            if (sentences[i].isClosed) {
                closed.push_back(i);
            }
        }
        if (closed.empty()) {
            return std::nullopt;
        }
        // Half of the draws look 0 to 3 sentences back, the other half up to 200, limited to the
        // oldest closed one. With 10 closed sentences a draw of 57 becomes 9, which gives index 10
        // - 1 - 9 = 0. Changes far back matter because they force a rebuild from an early row.
        const int back = std::min<int>(int(closed.size()) - 1, pick(0, 1) ? pick(0, 3) : pick(0, 200));
        return sentences[closed[closed.size() - 1 - size_t(back)]];
    }

    // Besides plain words there are pieces with several end marks followed by more text, a lone
    // space, and a run of 30 characters without punctuation.
    inline static const QStringList sourcePieces{
        u"こんにちは"_s, u"。"_s, u"元気？"_s, u"東京"_s, u"に行く。"_s, u"はい。"_s, u"本当？！次"_s, u" "_s, u"そうです。"_s,
        u"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十"_s,
    };
    inline static const QStringList translationPieces{u"今天"_s, u"天气"_s, u"很好。"_s, u"是的"_s, u"！"_s, u" "_s};
    // The padded and the empty text are edge cases for a source revision.
    inline static const QStringList revisions{u"修正した文"_s, u" 空白 "_s, u""_s};

    std::mt19937 random_;
    // Declared before vm_, since members are built in this order and the view model is made from
    // the fixture. It is also destroyed after the view model.
    support::ViewModelFixture fixture_;
    std::unique_ptr<TranslatorViewModel> vm_;
    QUuid id_;
};

TEST(LiveProjectionDifferentialTest, RowsTextsAndColumnsAfterEveryStepEqualThePlainComputation)
{
    // 4 seeds of 350 steps give 1400 compared states.
    constexpr unsigned cases = 4;
    constexpr int steps = 350;
    for (unsigned seed = 1; seed <= cases; ++seed) {
        LiveSession session(seed);
        TranslatorViewModel& vm = session.vm();
        // These keep the values of the step before. They start out empty, so the first comparison
        // is against an empty list.
        LiveTranscriptSession::Captions earlierCaptions;
        SnapshotList<Sentence> earlierSentences;
        for (int step = 0; step < steps; ++step) {
            session.step();
            const std::string where = "seed " + std::to_string(seed) + ", step " + std::to_string(step);
            LiveTranscriptSession& live = *vm.liveTranscript();
            const TranscriptSnapshot& snapshot = live.snapshot();

            const RecordingEntry& entry = session.entry();
            if (!snapshot.sentences.empty()) {
                ASSERT_EQ(entry.segments, snapshot.transcriptSegments(live.labelsChannels())) << where;
            }
            // A copy whose joined texts and count are computed afresh from all its rows. The rows
            // were compared just before, so a difference here points to the step-by-step update of
            // the texts.
            RecordingEntry plain = entry;
            plain.refreshDerivedText();
            ASSERT_EQ(entry.sourceText, plain.sourceText) << where;
            ASSERT_EQ(entry.translatedText, plain.translatedText) << where;
            ASSERT_EQ(entry.segmentCount, plain.segmentCount) << where;

            // The columns as a fresh computation gives them.
            const LiveTranscriptSession::Captions& captions = vm.captionBlocks();
            ASSERT_TRUE(sameElements(captions, vm.passes().captionBlocks(entry))) << where;
            ASSERT_TRUE(sameElements(vm.laneSentences(), snapshot.sentences)) << where;

            // Equality that skips shared runs says what a full comparison says.
            ASSERT_EQ(captions == earlierCaptions, sameElements(captions, earlierCaptions)) << where;
            ASSERT_EQ(vm.laneSentences() == earlierSentences, sameElements(vm.laneSentences(), earlierSentences)) << where;
            ASSERT_EQ(snapshot.sentences == earlierSentences, sameElements(snapshot.sentences, earlierSentences)) << where;
            // Copies, not references, so they stand still while the next step changes the session.
            // Values copied this way can share unchanged parts with their successors, which is the
            // case the shortcut in operator== is for.
            earlierCaptions = captions;
            earlierSentences = vm.laneSentences();
        }
        // Guards the test itself: with 64 rows or fewer, a session would never have covered lists
        // of more than one chunk.
        EXPECT_GT(session.entry().segments.size(), 64u) << "seed " << seed << " never left the first chunk";
    }
}

} // namespace
