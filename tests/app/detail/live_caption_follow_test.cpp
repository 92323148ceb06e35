#include "app/content_view.h"
#include "app/detail/detail_pane.h"
#include "app/detail/transcript_area.h"
#include "clients/realtime/realtime_translation_event.h"
#include "platform/system_appearance.h"
#include "session/live/live_engine.h"
#include "session/live_session_harness.h"
#include "session/passes/transcript_passes.h"
#include "transcript/live_transcript_session.h"
#include "views/captions/caption_stream_view.h"
#include "../list_fixture.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <memory>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

using DeltaKind = TranscriptSegmenter::DeltaKind;

// The real window, shown offscreen, over a live interpretation whose transcript already holds
// closed sentences of both sides. Each delta of the computer's sound is handed to the live
// engine as its translation client hands a realtime event, and the event loop then runs one
// pass, which lays out and paints what the delta changed. Every few deltas the open sentence
// closes with its translation filed.
class LiveCaptionFollowTest : public ::testing::TestWithParam<bool> {
protected:
    LiveCaptionFollowTest()
    {
        harness.fixture.clock.advance(aurelin::testing::pinnedMidday().secondsSince(harness.fixture.clock.now()));
        harness.beginLiveSession();
        LiveTranscriptSession& session = *vm().liveTranscript();
        TranslationRouter::Config routing;
        routing.separatedChannels = true;
        session.setRouting(routing);
        session.setLabelsChannels(true);
        for (int i = 0; i < 30; ++i) {
            const CaptureChannel channel = i % 3 == 2 ? CaptureChannel::microphone : CaptureChannel::system;
            advance(0.4);
            session.ingest(channel == CaptureChannel::system ? u"本日の議題は来期の予算と人員の配置についてです。"_s
                                                              : u"我们先看一下预算的部分。"_s,
                           DeltaKind::source, channel, now(), std::nullopt);
            closeSentence(channel, channel == CaptureChannel::system ? u"今天的议题是下一期的预算和人员配置。"_s
                                                                      : u"まず予算の部分を見ましょう。"_s);
        }
        if (fromTranslation()) {
            vm().live().degradeToTranslationOnly(CaptureChannel::system);
        }
        project();
        events = vm().live().translationEventCallback(CaptureChannel::system, harness.recordingID);

        window = std::make_unique<ContentView>(std::move(harness.vm), appearance, aurelin::testing::pinnedCalendar());
        window->windowState().setSkippedSetupThisLaunch(true);
        window->resize(1180, 760);
        window->show();
        for (int i = 0; i < 400 && window->detailPane().isAnimating(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // The computer's sound builds its captions from its translations, as after its source
    // stream was lost; else from its source.
    [[nodiscard]] static bool fromTranslation() { return GetParam(); }

    [[nodiscard]] TranslatorViewModel& vm() const { return window ? window->viewModel() : *harness.vm; }
    [[nodiscard]] Date now() const { return harness.fixture.clock.now(); }
    void advance(double seconds) { harness.fixture.clock.advance(seconds); }

    [[nodiscard]] CaptionStreamView* stream() const
    {
        auto* area = qobject_cast<TranscriptArea*>(window->detailPane().transcriptArea());
        return area ? area->captionStream() : nullptr;
    }

    // The sentence of the channel closes, its translation filed.
    void closeSentence(CaptureChannel channel, const QString& translation)
    {
        LiveTranscriptSession& session = *vm().liveTranscript();
        advance(0.6);
        session.closeUtterance(channel, BoundaryReason::idle, now());
        const SnapshotList<Sentence>& sentences = session.snapshot().sentences;
        qsizetype newest = sentences.size() - 1;
        while (newest >= 0 && sentences[newest].channel != channel) {
            --newest;
        }
        ASSERT_GE(newest, 0);
        ASSERT_TRUE(sentences[newest].isClosed);
        advance(0.3);
        session.recordTranslation(translation, sentences[newest].id, TranslationOrigin::refined, channel, now());
    }

    // The rows of the recording catch up with the transcript, as the live projection does.
    void project()
    {
        advance(20);
        vm().passes().projectTranscript(harness.recordingID, RecordingStatus::recording);
        QCoreApplication::sendPostedEvents();
    }

    // The next delta of the computer's sound, through the intake and one pass of the event loop.
    void deliverNext()
    {
        static const QString pieces[] = {u"然后"_s, u"我们"_s, u"稍微"_s, u"谈谈"_s, u"下一个"_s, u"议题"_s, u"吧"_s};
        if (sent_ > 0 && sent_ % 7 == 0) {
            LiveTranscriptSession& session = *vm().liveTranscript();
            session.ingest(u"。"_s, fromTranslation() ? DeltaKind::streamedTranslation : DeltaKind::source,
                           CaptureChannel::system, now(), std::nullopt);
            closeSentence(CaptureChannel::system, u"那么我们稍微谈谈下一个议题吧。"_s);
            project();
            QCoreApplication::processEvents();
        }
        advance(0.4);
        const QString& piece = pieces[sent_ % 7];
        events(fromTranslation() ? RealtimeTranslationEvent::outputTranscriptDelta(piece)
                                 : RealtimeTranslationEvent::inputTranscriptDelta(piece));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        ++sent_;
    }

    // Deltas until one leaves the stream away from its end; how many went in.
    int deliverWhileFollowing(int deltas)
    {
        for (int i = 0; i < deltas; ++i) {
            deliverNext();
            if (!stream()->showsEnd() || !stream()->isPinnedToBottom()) {
                return i + 1;
            }
        }
        return deltas;
    }

    aurelin::testing::LiveSessionHarness harness;
    FixedAppearance appearance;
    LiveEngine::TranslationEventCallback events;
    std::unique_ptr<ContentView> window; // over the harness's view model, after its fakes

private:
    int sent_ = 0;
};

TEST_P(LiveCaptionFollowTest, TheNewestCaptionStaysInViewUntilTheReaderScrollsAwayAndNewestBringsItBack)
{
    CaptionStreamView* captions = stream();
    ASSERT_TRUE(captions);
    const int before = captions->model().count();
    ASSERT_GT(before, 20);
    ASSERT_GT(captions->contentHeight(), captions->viewport()->height() * 2) << "the list scrolls";
    // A live recording opens at its end (the list's height may settle by a pixel afterwards).
    ASSERT_TRUE(captions->isPinnedToBottom());
    const int newest = before - 1;
    EXPECT_LE(captions->rowOrigin(newest).y() + captions->rowLayout(newest).height(),
              captions->viewport()->height() + 2);

    // Held at the end, the list follows every delta.
    const int followed = deliverWhileFollowing(100);
    EXPECT_EQ(followed, 100) << "the list left its end after " << followed << " deltas: the end lies "
                             << captions->endMarkerBottom() - captions->scrollPosition()
                                    - captions->viewport()->height()
                             << " px below the visible area's bottom edge";
    EXPECT_GT(captions->model().count(), before) << "the deltas made new captions";
    EXPECT_FALSE(captions->newestButton()->isVisible());

    // The reader scrolls up: new captions no longer move what they read, and "最新" appears.
    QScrollBar* bar = captions->verticalScrollBar();
    bar->setValue(bar->value() - 300);
    QCoreApplication::processEvents();
    const int readerAt = captions->scrollPosition();
    ASSERT_FALSE(captions->isPinnedToBottom());
    for (int i = 0; i < 10; ++i) {
        deliverNext();
    }
    EXPECT_EQ(captions->scrollPosition(), readerAt);
    EXPECT_FALSE(captions->showsEnd());
    ASSERT_TRUE(captions->newestButton()->isVisible());

    // "最新" brings the end back, and the list follows again.
    captions->newestButton()->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(captions->isPinnedToBottom());
    EXPECT_TRUE(captions->showsEnd());
    EXPECT_EQ(deliverWhileFollowing(30), 30);
}

INSTANTIATE_TEST_SUITE_P(Sources, LiveCaptionFollowTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("TranslationsOnly") : std::string("SourceStream");
                         });

} // namespace
