/*
 * Presses the answer button beside a caption in a complete window and checks what reaches a fake
 * OpenAI server. The fixture starts the server, points the view model's endpoint at it and records
 * the prompt of each request. The caption comes from a live transcript session whose event log is
 * copied into a stored assist recording. Tests set the API key before showing that recording, then
 * poll for the button column and for the answers, which arrive asynchronously.
 */
#include "app/detail/detail_pane.h"
#include "app/detail/transcript_area.h"
#include "session/library/recordings_library.h"
#include "support/fake_openai_service.h"
#include "support/wait.h"
#include "transcript/live_transcript_session.h"
#include "views/captions/caption_action_column.h"
#include "views/captions/caption_stream_view.h"
#include "../window_scene.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// The answer buttons of the window's captions over a stored assist recording, asking the fake
// OpenAI service.
class CaptionAnswersTest : public ::testing::Test {
protected:
    CaptionAnswersTest()
        : scene({}, false, [this](ViewModelFixture& fixture) {
              // The setup callback runs while the scene is being constructed. The server has to be
              // listening before its base URL is handed to the fixture.
              EXPECT_TRUE(openAI.listen());
              fixture.endpoints.openAI = ServiceEndpoint::fromUrl(openAI.baseUrl());
          })
    {
        // Keeps the input text of each request for the tests to inspect and gives the same short
        // answer to all of them, so a draft and a considered answer cannot be told apart by their
        // reply.
        openAI.setResponder(FakeOpenAIService::Endpoint::responses, [this](const FakeHttpServer::Request& request) {
            prompts.push_back(request.json().value(u"input").toString());
            return FakeHttpServer::Response::json(200, FakeOpenAIService::responsesBody({u"はい。"_s}, std::pair<qint64, qint64>{3, 2}));
        });
        scene.showAndSettle();
    }

    // A stored assist recording of one caption from its event log (captions of rows alone carry
    // no sentences), listed and selected.
    void showRecording()
    {
        LiveTranscriptSession& transcript = *vm().liveTranscript();
        const Date now = vm().clock().now();
        transcript.ingest(u"納期はいつですか。"_s, TranscriptSegmenter::DeltaKind::source, CaptureChannel::system, now, now);
        // Finishing closes the sentence, so the snapshot has one whose id the translation can be
        // recorded against. The log is copied only after that and so includes the translation.
        transcript.finish(BoundaryReason::sessionEnd, now + 1);
        const Sentence sentence = transcript.snapshot().sentences[0];
        transcript.recordTranslation(u"交期是什么时候？"_s, sentence.id, TranslationOrigin::refined, sentence.channel,
                                     now + 2);
        entry.id = QUuid::createUuid();
        entry.title = u"商谈"_s;
        entry.mode = SessionLabel::assist;
        entry.status = RecordingStatus::complete;
        entry.createdAt = now;
        TranscriptSegment segment;
        // The row takes the sentence's id, which ties the stored segment to the sentence in the
        // event log.
        segment.id = sentence.id.raw;
        segment.channel = CaptureChannel::system;
        segment.sourceText = u"納期はいつですか。"_s;
        segment.translatedText = u"交期是什么时候？"_s;
        entry.segments.push_back(segment);
        entry.eventLog = transcript.log();
        vm().editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
        vm().selectRecording(entry);
        QCoreApplication::processEvents();
    }

    [[nodiscard]] TranslatorViewModel& vm() const { return scene.vm(); }
    // Null while the pane has no transcript area or caption stream, so tests wait on it before
    // using the column.
    [[nodiscard]] CaptionActionColumn* firstColumn() const
    {
        auto* area = qobject_cast<TranscriptArea*>(scene.window->detailPane().transcriptArea());
        if (!area || !area->captionStream()) {
            return nullptr;
        }
        return area->captionStream()->actionColumn(0);
    }

    // Must stay declared before scene: members are built in order and the scene's setup callback
    // uses the server. Destruction runs in reverse, so the window goes first.
    FakeOpenAIService openAI;
    std::vector<QString> prompts;
    WindowScene scene;
    RecordingEntry entry;
};

TEST_F(CaptionAnswersTest, TheAnswerButtonAsksAboutItsRowAndReleasesThePinnedRound)
{
    vm().editSettings([&](TranslatorSettings& s) { s.apiKey = openAI.apiKey(); });
    showRecording();
    // A pinned round is set up first, as otherwise finding none after the click would prove
    // nothing.
    scene.state().setFocusedAnswerRoundID(QUuid::createUuid());
    ASSERT_TRUE(waitUntil([&] { return firstColumn() != nullptr; }));
    CaptionActionColumn* column = firstColumn();
    // isVisibleTo asks whether the button would show if the column did, so the result does not
    // depend on the column itself being on screen.
    ASSERT_TRUE(column->answerButton()->isVisibleTo(column));

    QTest::mouseClick(column->answerButton(), Qt::LeftButton);

    EXPECT_EQ(scene.state().focusedAnswerRoundID(), std::nullopt);
    EXPECT_EQ(vm().suggestionRound(), 1);
    ASSERT_TRUE(waitUntil([&] { return prompts.size() >= 2; })) << "the draft and the considered answer";
    for (const QString& prompt : prompts) {
        // The marker line must come directly after this caption's translation, which shows that
        // the question is about the pressed row.
        EXPECT_TRUE(prompt.contains(u"交期是什么时候？\n\u3000← 需要回应的就是这一句"_s)) << prompt.toStdString();
    }
    // Waiting for both tasks keeps requests from still running when the fixture is torn down. The
    // null checks cover a task that has not been created yet.
    ASSERT_TRUE(waitUntil([&] { return vm().suggestionTask() && vm().suggestionTask()->isFinished(); }));
    ASSERT_TRUE(waitUntil([&] { return vm().draftTask() && vm().draftTask()->isFinished(); }));
}

TEST_F(CaptionAnswersTest, WithoutAKeyOnlyTheMarksRemain)
{
    vm().editSettings([](TranslatorSettings& s) { s.apiKey.clear(); });
    showRecording();
    ASSERT_TRUE(waitUntil([&] { return firstColumn() != nullptr; }));
    CaptionActionColumn* column = firstColumn();
    EXPECT_FALSE(column->answerButton()->isVisibleTo(column));
    EXPECT_FALSE(column->continueButton()->isVisibleTo(column));
    EXPECT_TRUE(column->menuButton()->isVisibleTo(column));
}

} // namespace
