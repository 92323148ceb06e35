/*
 * Renders the replay canvas to PNG files, one for each combination of session mode, skin and
 * phase, 56 in all. A builder per mode returns a `Fixture`: the source, its duration and a
 * function that makes the frame for a phase. Two builders ask a real time line for their frames,
 * while the other two fill empty frames by hand. The test feeds these to a canvas and checks just
 * the image size and that saving worked; how the pictures look is left to whoever opens them.
 */
#include "replay/recording_replay_canvas.h"

#include "replay/recording_replay_timeline.h"
#include "support/test_paths.h"
#include "transcript/preview_transcript.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using Phase = RecordingReplayPhase;

// Pictures of the replay canvas for review: every mode at every phase in a light and the dark
// skin, at the video's scale.
namespace {

constexpr Phase canvasScreenshotsAllPhases[] = {Phase::idle,        Phase::startPressed, Phase::starting, Phase::active,
                               Phase::stopPressed, Phase::finishing,    Phase::finished};
constexpr Date canvasScreenshotsCreated{800000000};

// The duration goes to the canvas while the frame function works out its times from the same
// number, so the two have to agree or the frame's time would not fit the length shown. The
// function outlives the builder that made it and must own whatever it uses.
struct Fixture {
    QString name;
    RecordingReplaySource source;
    double duration = 0;
    // The frame at phase: what the recorded session showed then.
    std::function<RecordingReplayFrame(Phase)> frame;
};

double timeOf(Phase phase, double duration)
{
    // Maps a phase to a moment: the start until recording is active, 60% through while active, and
    // the end from the stop press on. With a duration of 95 that is 0, 57 and 95. There is no
    // default label, so a compiler can warn when a new phase is not handled.
    switch (phase) {
    case Phase::idle:
    case Phase::startPressed:
    case Phase::starting:
        return 0;
    case Phase::active:
        return duration * 0.6;
    case Phase::stopPressed:
    case Phase::finishing:
    case Phase::finished:
        return duration;
    }
    return 0;
}

RecordingReplaySource sourceOf(RecordingEntry recording)
{
    RecordingReplaySource source;
    source.recording = std::move(recording);
    // Reads the log from the member, not from the parameter, which has just been moved from.
    source.eventLog = source.recording.eventLog;
    // Made-up path: the pictures need a source with an audio path, not playable sound.
    source.audioPath = u"/nowhere/audio.m4a"_s;
    return source;
}

// The demo conversation, replayed through the time line as the window would.
Fixture interpretation()
{
    RecordingReplaySource source = sourceOf(PreviewTranscript::makeRecording(canvasScreenshotsCreated + 180));
    // Shared ownership keeps the time line alive inside the frame function, and keeps that
    // function copyable, as std::function requires.
    auto timeline = std::make_shared<RecordingReplayTimeline>(source);
    // Ends 2 s after the last event, so the closing frames lie past everything in the log. Without
    // events there is no last offset to read, hence the fixed 180.
    const double duration = timeline->eventOffsets().empty() ? 180 : timeline->eventOffsets().back() + 2;
    return {u"interpret"_s, source, duration, [timeline, duration](Phase phase) {
                RecordingReplayFrame frame = timeline->frame(timeOf(phase, duration));
                // Several phases share one time, 0 or the full duration, so the time alone cannot
                // tell them apart and the phase is set by hand.
                frame.phase = phase;
                return frame;
            }};
}

std::vector<CaptionGrouping::CaptionBlock> meetingBlocks(int count)
{
    static const std::pair<const char*, const char*> lines[] = {
        {"お忙しいところありがとうございます。", "感谢您在百忙之中抽出时间。"},
        {"来週のリリースの件で確認したいことがあります。", "关于下周发布的事情，我想确认一下。"},
        {"テストはもう終わりましたか？", "测试已经结束了吗？"},
        {"はい、昨日すべて完了しました。", "是的，昨天全部完成了。"},
        {"では、火曜日に公開でよろしいでしょうか。", "那么，周二发布可以吗？"},
    };
    std::vector<CaptionGrouping::CaptionBlock> blocks;
    for (int i = 0; i < count; ++i) {
        // Starts again after five lines, so any count works: nine blocks use the first four lines
        // twice.
        const auto& [source, translation] = lines[size_t(i) % std::size(lines)];
        CaptionGrouping::CaptionBlock block;
        block.source = QString::fromUtf8(source);
        block.translation = QString::fromUtf8(translation);
        // Sides alternate by index while the lines repeat every five. A repeated line therefore
        // lands on the other side: the first is on the system channel at block 0 and on the
        // microphone at block 5.
        block.channel = i % 2 == 0 ? CaptureChannel::system : CaptureChannel::microphone;
        // Six seconds apart, so the ninth block starts at 48 s, well within the 95 s that `assist`
        // uses.
        block.startOffset = i * 6.0;
        block.sentenceIDs.push_back(SentenceID::make());
        blocks.push_back(block);
    }
    return blocks;
}

Fixture assist()
{
    RecordingEntry recording;
    recording.id = QUuid::fromString(u"{5B1F0C2E-0D5A-4C7E-9B1A-3E5D2F6A7C11}"_s);
    recording.mode = SessionLabel::assist;
    recording.title = u"助答 · 下周发布的确认"_s;
    recording.captureMode = AudioCaptureMode::mixed;
    recording.language = RecognitionLanguage::japanese;
    recording.status = RecordingStatus::complete;
    ResponseSuggestion card;
    card.kind = AnswerKind::considered();
    card.question = u"では、火曜日に公開でよろしいでしょうか。"_s;
    card.replies.push_back({QUuid::fromString(u"{0E8F7C61-2B9D-4F3A-8C55-1D2E3F4A5B6C}"_s),
                            u"はい、火曜日の午前中に公開する予定です。念のため、前日にもう一度最終確認をします。"_s,
                            u"好的，计划周二上午发布。为保险起见，前一天会再做一次最终确认。"_s});
    // The 95 stands here and inside the lambda; change both together.
    return {u"assist"_s, sourceOf(recording), 95, [card](Phase phase) {
                RecordingReplayFrame frame = RecordingReplayFrame::empty(timeOf(phase, 95), phase);
                // No captions before the session runs, five while active and nine from the stop
                // press on. The `<=` depends on the phases being declared in running order.
                const int count = phase == Phase::active ? 5 : (phase <= Phase::starting ? 0 : 9);
                frame.blocks = meetingBlocks(count);
                // The card appears together with captions, from the active phase on, and stays
                // through finished.
                if (count >= 5) {
                    frame.suggestion = card;
                }
                return frame;
            }};
}

Fixture plain()
{
    RecordingEntry recording;
    recording.id = QUuid::fromString(u"{9C3A1B2D-4E5F-4A6B-8C7D-0E1F2A3B4C5D}"_s);
    recording.mode = SessionLabel::record;
    recording.title = u"录音 · 周例会"_s;
    recording.captureMode = AudioCaptureMode::systemAudio;
    recording.language = RecognitionLanguage::japanese;
    recording.status = RecordingStatus::complete;
    SessionSummary summary;
    summary.overview = u"确认了下周二上午发布，测试已于昨日全部完成，前一天再做最终确认。"_s;
    summary.topics.push_back({u"发布安排"_s, {u"周二上午发布"_s, u"前一天最终确认"_s}});
    summary.actions << u"周一下午完成最终确认"_s;
    // The 300 is repeated in the lambda for the frame's time and has to stay equal. Phases before
    // finishing keep an empty frame, as no text has been produced yet.
    return {u"record"_s, sourceOf(recording), 300, [summary](Phase phase) {
                RecordingReplayFrame frame = RecordingReplayFrame::empty(timeOf(phase, 300), phase);
                // Caught in mid-translation: the original text is there, the translation and the
                // summary are not.
                if (phase == Phase::finishing) {
                    frame.recordingStage = RecordingProcessingStage::translating;
                    frame.recordingSourceText = u"来週のリリースの件で確認したいことがあります。\nテストはもう終わりましたか？\nはい、昨日すべて完了しました。"_s;
                }
                // The stage is left unset here, since a running stage would take the place of the
                // finished status.
                if (phase == Phase::finished) {
                    frame.recordingSourceText = u"来週のリリースの件で確認したいことがあります。\nテストはもう終わりましたか？\nはい、昨日すべて完了しました。"_s;
                    frame.recordingTranslatedText = u"关于下周发布的事情，我想确认一下。\n测试已经结束了吗？\n是的，昨天全部完成了。"_s;
                    frame.recordingSummary = summary;
                }
                return frame;
            }};
}

// A practice with its recorded performance and teacher clips, replayed through the time line.
Fixture coach()
{
    RecordingEntry recording;
    recording.id = QUuid::fromString(u"{2D4C6E8A-1B3D-4F5A-9C7E-8A6B4C2D0E1F}"_s);
    recording.mode = SessionLabel::coach;
    recording.title = u"陪练 · 问路"_s;
    recording.captureMode = AudioCaptureMode::microphone;
    recording.language = RecognitionLanguage::japanese;
    recording.status = RecordingStatus::complete;
    // Card, speech and state times below are this date plus seconds, and the time line needs the
    // same zero point to place them.
    recording.createdAt = canvasScreenshotsCreated;
    recording.duration = 90;
    // The number is the second at which the review arrives; the other times of a turn are counted
    // from it.
    const std::tuple<const char*, const char*, double> turns[] = {
        {"すみません、駅はどこですか。", "说得很好。可以在前面加一句「ちょっとお伺いしますが」，听起来更礼貌。", 20},
        {"まっすぐ行って、右ですね。", "确认得很自然。「右に曲がるんですね」会更完整。", 45},
        {"ありがとうございました。", "很好。道别时也可以说「助かりました」。", 70},
    };
    RecordingReplayPerformance performance;
    std::vector<RecordingReplaySpeechAudio> clips;
    for (const auto& [heard, answer, at] : turns) {
        CoachReview card{QUuid::createUuid(), QString::fromUtf8(heard), QString::fromUtf8(answer), canvasScreenshotsCreated + at};
        recording.coachCards.push_back(card);
        // What was heard grows before the review. For the turn at 20 s, the first four characters
        // appear at 11 s, the full sentence at 15 s, the flag turns true at 17 s and the text is
        // gone at 20 s.
        performance.states.push_back({canvasScreenshotsCreated + (at - 9), card.heard.left(4), false});
        performance.states.push_back({canvasScreenshotsCreated + (at - 5), card.heard, false});
        performance.states.push_back({canvasScreenshotsCreated + (at - 3), card.heard, true});
        performance.states.push_back({canvasScreenshotsCreated + at, std::nullopt, false});
        // The clip is tied to its review by the card's id and plays for 6 s, from 0.5 s to 6.5 s
        // after the review arrives.
        const RecordingReplayPerformance::Speech speech{QUuid::createUuid(), card.id, canvasScreenshotsCreated + (at + 0.5),
                                                        canvasScreenshotsCreated + (at + 6.5), 6.0};
        performance.speech.push_back(speech);
        clips.push_back({speech, u"/nowhere/%1.m4a"_s.arg(speech.id.toString(QUuid::WithoutBraces))});
    }
    // Built after the loop, because it takes a copy of the recording and would otherwise miss the
    // cards added there.
    RecordingReplaySource source = sourceOf(recording);
    source.performance = performance;
    source.speechAudio = clips;
    auto timeline = std::make_shared<RecordingReplayTimeline>(source);
    const double duration = timeline->contentDuration(90);
    // Moments chosen to catch something under way: 43 and 68 fall in the last 3 s before the
    // second and third reviews, with the full sentence shown and its flag true; 72 falls inside
    // the third clip, which runs from 70.5 to 76.5.
    const std::pair<Phase, double> instants[] = {{Phase::active, 43}, {Phase::stopPressed, 68}, {Phase::finishing, 72}};
    return {u"coach"_s, source, duration, [timeline, duration, instants](Phase phase) {
                double at = timeOf(phase, duration);
                for (const auto& [shown, time] : instants) {
                    // Replaces the general time just for the three listed phases; the others keep
                    // what `timeOf` gave.
                    at = shown == phase ? time : at;
                }
                RecordingReplayFrame frame = timeline->frame(at);
                frame.phase = phase;
                return frame;
            }};
}

TEST(RecordingReplayCanvasPictures, EveryModeAtEveryPhaseInALightAndTheDarkSkin)
{
    const QDir folder(aurelin::testing::testArtefactsFolder());
    // Succeeds as well when the folder already exists, so the test can be repeated; pictures of
    // the same name are written over.
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    const std::vector<Fixture> fixtures = {interpretation(), assist(), coach(), plain()};
    for (const Fixture& fixture : fixtures) {
        for (const Skin skin : {Skin::indigo, Skin::night}) {
            // A new canvas per skin, with the skin applied before the first render. Within a skin
            // one canvas takes all seven phases in turn, so `setInputs` has to replace what the
            // phase before it showed.
            RecordingReplayCanvas canvas;
            setSkinScope(&canvas, skin, Appearance::light);
            for (const Phase phase : canvasScreenshotsAllPhases) {
                canvas.setInputs(fixture.source, fixture.frame(phase), fixture.duration);
                const QImage image = canvas.renderImage(1.5);
                // At scale 1.5 this means a canvas of 1280 by 720 units. A wrong size ends the
                // test at once, while a failed save is reported and the remaining pictures are
                // still made.
                ASSERT_EQ(image.size(), QSize(1920, 1080));
                const QString file = u"replay-canvas-%1-%2-%3.png"_s.arg(fixture.name, toRaw(skin), toRaw(phase));
                EXPECT_TRUE(image.save(folder.filePath(file))) << file.toStdString();
            }
        }
    }
}

} // namespace
