/*
 * Grabs the recordings sidebar into PNG files under two skins, first idle in each mode, then in a
 * live and a coaching session; the checks cover only grabbing and saving, not how the pictures
 * look.
 */
#include "app/sidebar/recordings_sidebar.h"
#include "session/core/translator_view_model.h"
#include "support/test_paths.h"
#include "window_scene.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

using namespace aurelin;
using aurelin::testing::WindowScene;

namespace {

QString artefactsFolder()
{
    const QString folder = aurelin::testing::testArtefactsFolder();
    // QImage::save creates no folders, so the path must exist first; mkpath also succeeds when it
    // already does.
    QDir().mkpath(folder);
    return folder;
}

void shoot(WindowScene& scene, const QString& name)
{
    // Handles events queued by the state changes before the grab.
    QCoreApplication::processEvents();
    const QImage shot = scene.window->sidebar().grab().toImage();
    EXPECT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QDir(artefactsFolder()).filePath(name + QStringLiteral(".png")))) << name.toStdString();
}

} // namespace

TEST(SidebarSessionPictures, EachModeIdleLiveAndCoaching)
{
    for (const Skin skin : {Skin::indigo, Skin::night}) {
        WindowScene scene([skin](TranslatorViewModel& vm) {
            vm.editSettings([skin](TranslatorSettings& settings) { settings.skin = skin; });
        });
        scene.showAndSettle();
        // Skin and state both go into the file name, so no picture overwrites another.
        const QString prefix = QStringLiteral("sidebar-") + toRaw(skin) + u'-';
        for (const AppMode mode : allCases<AppMode>()) {
            scene.vm().setMode(mode);
            shoot(scene, prefix + toRaw(mode) + QStringLiteral("-idle"));
        }
        // The loop leaves its last mode set, so the session's mode is chosen explicitly.
        scene.vm().setMode(AppMode::interpret);
        scene.vm().setIsLiveInterpreting(true);
        scene.vm().setActiveSessionDuration(83);
        scene.vm().setIsRemoteConversation(true);
        shoot(scene, prefix + QStringLiteral("live"));
        // Cleared so that the coaching picture doesn't also carry the live session.
        scene.vm().setIsLiveInterpreting(false);

        scene.vm().setMode(AppMode::coach);
        scene.vm().setIsCoachSession(true);
        shoot(scene, prefix + QStringLiteral("coach-session"));
        scene.vm().setIsCoachSession(false);
    }
}
