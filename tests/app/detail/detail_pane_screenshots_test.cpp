#include "app/detail/detail_pane.h"
#include "app/window_state.h"
#include "transcript/preview_transcript.h"
#include "../window_scene.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

using namespace aurelin;
using aurelin::testing::WindowScene;

namespace {

QString artefactsFolder()
{
    const QString folder = QStringLiteral(AURELIN_TEST_ARTEFACTS);
    QDir().mkpath(folder);
    return folder;
}

// The detail column in both skins, saved for a look by eye; each grab must hold a picture.
void shoot(WindowScene& scene, const QString& name)
{
    for (const auto& [skin, suffix] : {std::pair{Skin::indigo, "indigo"}, std::pair{Skin::night, "night"}}) {
        scene.vm().editSettings([skin = skin](TranslatorSettings& settings) { settings.skin = skin; });
        QCoreApplication::processEvents();
        const QImage shot = scene.window->detailColumn().grab().toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(QDir(artefactsFolder()).filePath(QStringLiteral("detail-%1-%2.png").arg(name, suffix))));
    }
}

TEST(DetailPaneScreenshotsTest, EmptyPaneOfEachMode)
{
    WindowScene scene;
    scene.showAndSettle();
    for (const auto& [mode, name] : {std::pair{AppMode::interpret, "empty-interpret"},
                                     std::pair{AppMode::record, "empty-record"},
                                     std::pair{AppMode::assist, "empty-assist"}}) {
        scene.vm().setMode(mode);
        ASSERT_TRUE(scene.window->detailPane().emptyPane());
        shoot(scene, QString::fromLatin1(name));
    }
}

TEST(DetailPaneScreenshotsTest, WorkColumnOfTheDemoRecording)
{
    WindowScene scene([](TranslatorViewModel& vm) {
        const RecordingEntry demo = PreviewTranscript::makeRecording(vm.clock().now());
        vm.setRecordings({demo});
        vm.setSelectedRecordingID(demo.id);
    });
    scene.showAndSettle();
    ASSERT_TRUE(scene.window->detailPane().workColumn());
    EXPECT_EQ(scene.window->windowTitle(), QStringLiteral("预览 · 中日混说"));
    shoot(scene, QStringLiteral("work-demo"));
}

} // namespace
