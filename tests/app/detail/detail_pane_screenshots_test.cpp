/*
 * Produces pictures of the detail column for its main states and checks on the way that each state
 * was really reached. A test arranges the view model or window state, asserts which content the
 * pane shows, and then calls shoot, which saves the column once per skin. The assertions before a
 * picture matter because the image itself is only checked for being non-null and saved. The long
 * test at the end reuses one window and takes down each running session before the next stage.
 */
#include "app/detail/detail_pane.h"
#include "../window_scene.h"
#include "app/detail/processing_panel.h"
#include "app/detail/transcript_area.h"
#include "app/window_state.h"
#include "session/library/recordings_library.h"
#include "support/test_paths.h"
#include "transcript/preview_transcript.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

using namespace aurelin;
using aurelin::testing::WindowScene;

namespace {

QString detailPaneScreenshotsArtefactsFolder()
{
    const QString folder = aurelin::testing::testArtefactsFolder();
    // Called for each picture; mkpath succeeds if the folder is already there, so repeating it
    // does no harm.
    QDir().mkpath(folder);
    return folder;
}

// The detail column in both skins, saved for a look by eye; each grab must hold a picture.
void shoot(WindowScene& scene, const QString& name)
{
    for (const auto& [skin, suffix] : {std::pair{Skin::indigo, "indigo"}, std::pair{Skin::night, "night"}}) {
        // The skin is copied into the lambda by name, because capturing a structured binding
        // directly is not allowed before C++20. The night skin stays set after the loop; the next
        // call begins with indigo again.
        scene.vm().editSettings([skin = skin](TranslatorSettings& settings) { settings.skin = skin; });
        // Lets the posted style and layout events run, so the grab shows the new skin.
        QCoreApplication::processEvents();
        const QImage shot = scene.window->detailColumn().grab().toImage();
        // A failed assertion leaves only this helper, and the calling test goes on to its next
        // picture.
        ASSERT_FALSE(shot.isNull());
        // For example, the name work-demo gives detail-work-demo-indigo.png and
        // detail-work-demo-night.png. The name must be unique among the tests, or a later picture
        // replaces an earlier one.
        EXPECT_TRUE(shot.save(QDir(detailPaneScreenshotsArtefactsFolder()).filePath(QStringLiteral("detail-%1-%2.png").arg(name, suffix))));
    }
}

TEST(DetailPanePictures, EmptyPaneOfEachMode)
{
    WindowScene scene;
    scene.showAndSettle();
    for (const auto& [mode, name] : {std::pair{AppMode::interpret, "empty-interpret"},
                                     std::pair{AppMode::record, "empty-record"},
                                     std::pair{AppMode::assist, "empty-assist"}}) {
        scene.vm().setMode(mode);
        // No recording is selected in this scene, so each mode shows its empty pane.
        ASSERT_TRUE(scene.window->detailPane().emptyPane());
        shoot(scene, QString::fromLatin1(name));
    }
}

TEST(DetailPanePictures, WorkColumnOfTheDemoRecording)
{
    // The recording is handed over with the scene's construction, so it is in place when the
    // window is first shown.
    WindowScene scene([](TranslatorViewModel& vm) {
        const RecordingEntry demo = PreviewTranscript::makeRecording(vm.clock().now());
        vm.setRecordings({demo});
        vm.setSelectedRecordingID(demo.id);
    });
    scene.showAndSettle();
    ASSERT_TRUE(scene.window->detailPane().workColumn());
    // The title comes from the selected recording, which shows that the demo and not an empty pane
    // is pictured.
    EXPECT_EQ(scene.window->windowTitle(), QStringLiteral("预览 · 中日混说"));
    shoot(scene, QStringLiteral("work-demo"));
}

TEST(DetailPanePictures, LaneCardsOfTheDemoRecording)
{
    WindowScene scene([](TranslatorViewModel& vm) {
        const RecordingEntry demo = PreviewTranscript::makeRecording(vm.clock().now());
        vm.setRecordings({demo});
        vm.setIsDebugModeEnabled(true);
    });
    scene.showAndSettle();
    // Selected through the library once the window is up, unlike the demo above, whose id is set
    // directly on the view model.
    scene.vm().recordingsLibrary().selectRecording(scene.vm().recordings().front());
    scene.state().setTranscriptView(WindowState::TranscriptView::lanes);
    QCoreApplication::processEvents();
    auto* area = qobject_cast<TranscriptArea*>(scene.window->detailPane().transcriptArea());
    ASSERT_TRUE(area);
    // Choosing the lane view is a wish in the window state; this checks that the area followed it.
    ASSERT_EQ(area->contentKind(), TranscriptAreaRules::Content::laneCards);
    // An empty list would give a valid picture with no cards in it.
    ASSERT_FALSE(scene.vm().laneSentences().empty());
    shoot(scene, QStringLiteral("lane-cards-demo"));
}

// A recording of the mode, listed and selected; with audio and without rows unless changed.
RecordingEntry listed(TranslatorViewModel& vm, SessionLabel mode, const std::function<void(RecordingEntry&)>& change = {})
{
    RecordingEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = QStringLiteral("周五的会谈");
    entry.mode = mode;
    entry.createdAt = vm.clock().now();
    entry.status = RecordingStatus::complete;
    entry.relativeAudioPath = QStringLiteral("Recordings/talk.m4a");
    // A default std::function is empty and calling it would throw, so it is tested first. The
    // change runs before the entry is copied into the list, so the listed, selected and returned
    // entries agree.
    if (change) {
        change(entry);
    }
    vm.editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
    vm.recordingsLibrary().selectRecording(entry);
    return entry;
}

TranscriptArea* area(WindowScene& scene)
{
    // Null if the pane shows no transcript area. The tests use the result at once, so a recording
    // must be selected before this is called.
    return qobject_cast<TranscriptArea*>(scene.window->detailPane().transcriptArea());
}

TEST(DetailPanePictures, TranscriptAreaStagesPlaceholderBannerAndPanel)
{
    WindowScene scene;
    scene.showAndSettle();
    TranslatorViewModel& vm = scene.vm();

    // A manual recording with sound coming in.
    vm.setMode(AppMode::record);
    RecordingEntry recording = listed(vm, SessionLabel::record, [](RecordingEntry& e) { e.relativeAudioPath.reset(); });
    // The active id has to be that of the listed recording, so that the one selected is also the
    // one running.
    vm.setActiveRecordingID(recording.id);
    vm.setIsManualRecording(true);
    vm.setActiveSessionDuration(83);
    vm.setInputLevel(0.4);
    QCoreApplication::processEvents();
    ASSERT_EQ(area(scene)->contentKind(), TranscriptAreaRules::Content::recordingStage);
    shoot(scene, QStringLiteral("stage-recording"));
    // Ended before the next stage, so the live session below is not mixed with a manual recording
    // still marked as running.
    vm.setIsManualRecording(false);
    vm.setActiveRecordingID(std::nullopt);

    // A live session waiting for its first sentence, no sound yet.
    vm.setMode(AppMode::interpret);
    RecordingEntry live = listed(vm, SessionLabel::interpret, [](RecordingEntry& e) { e.relativeAudioPath.reset(); });
    vm.setActiveRecordingID(live.id);
    vm.setIsLiveInterpreting(true);
    vm.setActiveSessionDuration(12);
    // Zero replaces the 0.4 left by the first stage, which would otherwise count as sound coming
    // in.
    vm.setInputLevel(0);
    QCoreApplication::processEvents();
    ASSERT_EQ(area(scene)->contentKind(), TranscriptAreaRules::Content::liveWaitingStage);
    shoot(scene, QStringLiteral("stage-waiting"));
    vm.setIsLiveInterpreting(false);
    vm.setActiveRecordingID(std::nullopt);

    // Saved audio without a transcript.
    listed(vm, SessionLabel::interpret);
    QCoreApplication::processEvents();
    ASSERT_EQ(area(scene)->contentKind(), TranscriptAreaRules::Content::placeholder);
    shoot(scene, QStringLiteral("placeholder"));

    // A refused input: the banner with its two buttons.
    listed(vm, SessionLabel::interpret, [](RecordingEntry& e) {
        // Without audio and with an error message the recording stands for an input that never
        // delivered anything.
        e.relativeAudioPath.reset();
        e.errorMessage = QStringLiteral("没有「麦克风」权限，这个房间里的声音进不来。");
    });
    QCoreApplication::processEvents();
    // Visibility is asked relative to the area, so it depends on the area's own widgets and not on
    // whether the window is on screen.
    ASSERT_TRUE(area(scene)->permissionActions().isVisibleTo(area(scene)));
    shoot(scene, QStringLiteral("banner"));

    // A processed recording with its summary above the two columns.
    listed(vm, SessionLabel::record, [](RecordingEntry& e) {
        TranscriptSegment segment;
        segment.id = QUuid::createUuid();
        segment.sourceText = QStringLiteral("来週の金曜日までに見積もりをお送りします。");
        segment.translatedText = QStringLiteral("下周五之前把报价发给您。");
        e.segments = {segment};
        // The texts of the whole entry are filled from its single segment by hand, so the two stay
        // in agreement.
        e.sourceText = segment.sourceText;
        e.translatedText = segment.translatedText;
        SessionSummary summary;
        summary.overview = QStringLiteral("双方确认了报价和交货的时间。");
        summary.topics = {{QStringLiteral("报价"), {QStringLiteral("下周五之前发报价")}}};
        summary.actions = {QStringLiteral("准备样品")};
        e.summary = summary;
    });
    QCoreApplication::processEvents();
    // Checked so that the picture is sure to include the summary and not just the two columns.
    ASSERT_TRUE(area(scene)->processingPanel()->summaryView());
    shoot(scene, QStringLiteral("processing-summary"));
}

} // namespace
