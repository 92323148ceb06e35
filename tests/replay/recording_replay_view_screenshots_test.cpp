#include "replay/recording_replay_view.h"

#include "base/clock.h"
#include "platform/worker_thread_task.h"
#include "support/fake_audio_player.h"
#include "support/qstring_printer.h"
#include "support/scoped_environment.h"
#include "support/test_paths.h"
#include "support/trigger.h"
#include "support/wait.h"
#include "views/design/skin_scope.h"
#include "views/file_revealer.h"
#include "views/scripted_file_picker.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
namespace support = aurelin::testing;

namespace {

// Keeps the sheet from opening a file manager during the test.
class IgnoringRevealer final : public FileRevealer {
public:
    void revealFile(const QString&) override {}
};

// The sheet loaded, while exporting and after an export, in a light and the dark skin.
TEST(RecordingReplayViewScreenshotsTest, LoadedExportingAndExportedInALightAndTheDarkSkin)
{
    const QDir folder(aurelin::testing::testArtefactsFolder());
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    QTemporaryDir runtime;
    support::ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    for (const Skin skin : {Skin::indigo, Skin::night}) {
        RecordingReplaySource source;
        source.recording.id = QUuid::createUuid();
        source.recording.title = u"面试练习"_s;
        source.recording.mode = SessionLabel::assist;
        source.recording.createdAt = Date{800'000'000.0};
        source.recording.duration = 42;
        source.audioPath = u"/recordings/recording.m4a"_s;
        source.skin = skin;
        ManualClock clock;
        support::FakeAudioPlayers players;
        players.duration = 42;
        auto picker = std::make_shared<support::ScriptedFilePicker>();
        // The answer must be queued before the export button is clicked.
        picker->answers.push_back(runtime.filePath(u"面试练习-回放.mp4"_s));
        std::function<void(double)> progress;
        support::Trigger done;
        ReplayWindowServices services{clock, players.opener(), std::make_shared<IgnoringRevealer>(), picker,
                                      [&](RecordingReplaySource, double, QString, std::function<void(double)> report,
                                          CancelToken) -> QCoro::Task<> {
                                          // Keeps the sheet's callback, so that the test decides
                                          // when and what progress is reported.
                                          progress = std::move(report);
                                          // The trigger is a parameter, not a capture: parameters
                                          // live in the coroutine's frame, while this temporary
                                          // lambda is gone before the wait ends.
                                          return [](support::Trigger until) -> QCoro::Task<> {
                                              co_await until;
                                          }(done);
                                      }};
        RecordingReplayView view(source, std::move(services));
        setSkinScope(&view, skin, Appearance::light);
        view.show();
        ASSERT_TRUE(support::waitUntil([&] { return view.hasPlayer() && !view.loadingAudio(); }));
        view.seek(9.5);
        const auto save = [&](const QString& state) {
            const QImage image = view.grab().toImage();
            // Divided by the pixel ratio, so the expected size also holds on a scaled display.
            ASSERT_EQ(image.size() / image.devicePixelRatio(), QSize(940, 720));
            const QString file = u"replay-sheet-%1-%2.png"_s.arg(toRaw(skin), state);
            EXPECT_TRUE(image.save(folder.filePath(file))) << file.toStdString();
        };
        save(u"loaded"_s);
        view.exportButton().click();
        ASSERT_TRUE(view.exporting());
        progress(0.42);
        EXPECT_EQ(view.progressLabel().text(), u"导出中 42%"_s);
        save(u"exporting"_s);
        // Resumes the waiting export, which must end within this call, as the next line checks
        // without waiting.
        done.fire();
        ASSERT_FALSE(view.exporting());
        save(u"exported"_s);
    }
}

} // namespace
