#include "app/detail/detail_pane.h"
#include "app/window_state.h"
#include "session/core/translator_view_model.h"
#include "support/wait.h"
#include "views/answers/answer_band.h"
#include "views/answers/answer_band_chrome_widgets.h"
#include "../window_scene.h"

#include <QApplication>
#include <QAbstractAnimation>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

void drag(QWidget* widget, const std::vector<double>& moves, const std::function<void()>& betweenSteps = {})
{
    const QPointF start(400, 400);
    const auto send = [widget](QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(4, 4), global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    for (const double dy : moves) {
        send(QEvent::MouseMove, start + QPointF(0, dy), Qt::LeftButton);
        if (betweenSteps) {
            betweenSteps();
        }
    }
    send(QEvent::MouseButtonRelease, start + QPointF(0, moves.back()), Qt::NoButton);
}

// The window over a stored assist recording with one row.
class AnswerBandWindowTest : public ::testing::Test {
protected:
    AnswerBandWindowTest()
    {
        scene.vm().setMode(AppMode::assist);
        entry.id = QUuid::createUuid();
        entry.title = u"商谈"_s;
        entry.mode = SessionLabel::assist;
        entry.status = RecordingStatus::complete;
        entry.createdAt = scene.vm().clock().now();
        TranscriptSegment segment;
        segment.id = QUuid::createUuid();
        segment.channel = CaptureChannel::system;
        segment.sourceText = u"納期はいつですか。"_s;
        segment.translatedText = u"交期是什么时候？"_s;
        entry.segments.push_back(segment);
        scene.vm().editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
        scene.vm().selectRecording(entry);
        scene.showAndSettle();
    }

    [[nodiscard]] AnswerBand* band() const
    {
        return qobject_cast<AnswerBand*>(scene.window->detailPane().answerBand());
    }
    [[nodiscard]] bool bandAboveTranscript() const
    {
        return band()->geometry().bottom() <= scene.window->detailPane().transcriptArea()->geometry().top();
    }
    [[nodiscard]] bool settled() const
    {
        return waitUntil([this] {
            QCoreApplication::processEvents();
            return band() != nullptr && !scene.window->detailPane().isAnimating();
        });
    }

    WindowScene scene;
    RecordingEntry entry;
};

} // namespace

TEST_F(AnswerBandWindowTest, AGripDragFromOnTopWritesThePlacementAndTheBandMovesBelowTheTranscript)
{
    scene.state().setAnswerOnTop(true);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(band()->isVisibleTo(scene.window.get())) << "assist mode shows the empty band";
    EXPECT_TRUE(bandAboveTranscript());

    drag(&band()->grip(), {10, 30, 44});

    EXPECT_FALSE(scene.state().answerOnTop());
    EXPECT_EQ(scene.fixture.temp.reopenDefaults().boolValue(u"answer_on_top"_s), false);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(bandAboveTranscript());
    EXPECT_EQ(band()->moveOffset(), 0);
}

TEST_F(AnswerBandWindowTest, LipStepsReachTheDefaultsFileAtMostFiveTimesASecondAndTheLastShareAtClose)
{
    ResponseSuggestion answer;
    answer.id = QUuid::createUuid();
    answer.round = 1;
    answer.replies.push_back(SuggestedReply{QUuid::createUuid(), u"はい。"_s, u"是。"_s});
    scene.vm().setSuggestionHistory({answer});
    ASSERT_TRUE(settled());
    ASSERT_TRUE(band()->drawnHeight());
    ResizeLip* lip = &band()->resizeLip();
    ASSERT_TRUE(lip->isVisibleTo(band()));

    int writes = 0;
    std::optional<double> onDisk;
    std::vector<double> moves;
    for (int step = 1; step <= 50; ++step) {
        moves.push_back(-2.0 * step); // below the captions: up makes it taller
    }
    drag(lip, moves, [&] {
        scene.fixture.clock.advance(0.02);
        const auto now = scene.fixture.temp.reopenDefaults().doubleValue(u"band_share"_s);
        if (now != onDisk) {
            ++writes;
            onDisk = now;
        }
    });
    EXPECT_GE(writes, 1);
    EXPECT_LE(writes, 5);
    const double last = scene.state().bandShare();
    EXPECT_NE(last, 0.5);
    scene.state().setAnswerOnTop(true);

    scene.window.reset();
    const UserDefaults stored = scene.fixture.temp.reopenDefaults();
    EXPECT_EQ(stored.doubleValue(u"band_share"_s), last);
    EXPECT_EQ(stored.boolValue(u"answer_on_top"_s), true);
    auto vm = scene.fixture.makeViewModel();
    const WindowState fresh(*vm);
    EXPECT_EQ(fresh.bandShare(), last) << "a new window reads both back";
    EXPECT_TRUE(fresh.answerOnTop());
}

TEST_F(AnswerBandWindowTest, ShownAnswersWithNothingRunningLeaveNoTimerOrAnimationOfTheBand)
{
    ResponseSuggestion answer;
    answer.id = QUuid::createUuid();
    answer.round = 1;
    answer.replies.push_back(SuggestedReply{QUuid::createUuid(), u"はい。"_s, u"是。"_s});
    scene.vm().setIsSuggesting(true);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(band()->findChild<QWidget*>(u"headerBusy"_s)) << "busy while a request runs";
    scene.vm().setSuggestionHistory({answer});
    scene.vm().setIsSuggesting(false);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return band()->findChild<QWidget*>(u"headerBusy"_s) == nullptr;
    }));
    drag(&band()->grip(), {10, 20}); // a drag that stays: its easing back ends
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        const auto animations = band()->findChildren<QAbstractAnimation*>();
        return std::none_of(animations.begin(), animations.end(), [](const QAbstractAnimation* animation) {
            return animation->state() == QAbstractAnimation::Running;
        });
    }));

    for (const QTimer* timer : band()->findChildren<QTimer*>()) {
        EXPECT_FALSE(timer->isActive()) << timer->objectName().toStdString();
    }
    for (const QAbstractAnimation* animation : scene.window->findChildren<QAbstractAnimation*>()) {
        EXPECT_NE(animation->state(), QAbstractAnimation::Running);
    }
    EXPECT_EQ(scene.fixture.clock.pendingSleepers(), 0u);
}
