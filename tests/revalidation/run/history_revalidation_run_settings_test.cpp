/*
 * Checks what a run takes from the settings and the saved input, and what it refuses to do. Each
 * test writes its input, prepares a controller, starts it and compares the worker's settings, the
 * monitor's sound or the state left behind. The clock is the fixture's manual one, so a run's
 * input moves on only as a test drives it. Input and settings have to be in place before the
 * controller is prepared. A test that starts a run cancels it and waits for its end, because
 * cancel() only asks for the ending.
 */
#include "revalidation/run/revalidation_run_fixture.h"

#include "revalidation/playback/revalidation_audio_monitor.h"
#include "support/qstring_printer.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

class HistoryRevalidationRunSettingsTest : public support::RevalidationRunFixture {
protected:
    // The loudest sample of the monitor's next seconds of sound.
    [[nodiscard]] float monitorPeak(double seconds)
    {
        // Without a stream the peak is 0, so the caller's check fails instead of front() reading
        // an empty vector. Call this before cancel(), which may destroy the stream.
        EXPECT_EQ(streams.size(), 1u);
        if (streams.empty()) {
            return 0;
        }
        const std::vector<float> samples =
            streams.front()->render(std::size_t(seconds * RevalidationAudioMonitor::sampleRate));
        float peak = 0;
        for (const float sample : samples) {
            // The absolute value lets a trough count as much as a crest.
            peak = std::max(peak, std::abs(sample));
        }
        return peak;
    }
    [[nodiscard]] static bool started(const support::RunController& controller)
    {
        // current() is set as soon as start() returns, still in the handshake; only progress above
        // zero shows that input was fed.
        return controller.current() && controller.progress() > 0;
    }
    // A run of the written input started and past its first frames; nothing when it did not get there.
    std::unique_ptr<support::RunController> feeding()
    {
        // Both files come before prepared(): an input that changes after the preparation fails the
        // run at once.
        writeArchive();
        writeAudio();
        auto controller = prepared();
        controller->start();
        // The timeline is awaited first, since moving the clock feeds nothing until the
        // connections are ready. Callers must assert the result, which is null on failure.
        if (!awaitTimeline(*controller) || !driveUntil([&] { return started(*controller); }, 5.0)) {
            return nullptr;
        }
        return controller;
    }
};

TEST_F(HistoryRevalidationRunSettingsTest, ABlankKeyOnlySetsTheError)
{
    writeArchive();
    writeAudio();
    // The blanks include a full-width space, so neither a plain emptiness test nor an ASCII-only
    // trim would catch this key.
    settings.apiKey = QStringLiteral("  \n\t　\n ");
    auto controller = prepared();
    const QString statusBefore = controller->status();
    const auto rightBefore = controller->rightID();
    controller->start();
    EXPECT_EQ(controller->error(), QStringLiteral("请先在设置中填写 OpenAI Key。"));
    EXPECT_FALSE(controller->isRunning());
    EXPECT_FALSE(controller->current());
    EXPECT_EQ(controller->status(), statusBefore);
    EXPECT_EQ(controller->rightID(), rightBefore);
    EXPECT_EQ(controller->progress(), 0.0);
    // The refusal comes before anything is made: no worker folder and no run record on disk.
    EXPECT_TRUE(workerFolders.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(inFolder(QStringLiteral("runs"))));
}

TEST_F(HistoryRevalidationRunSettingsTest, ASecondStartDuringARunChangesNothing)
{
    writeArchive();
    writeAudio();
    auto controller = prepared();
    controller->start();
    ASSERT_TRUE(controller->current());
    const RevalidationRun first = *controller->current();
    ASSERT_TRUE(awaitTimeline(*controller));
    ASSERT_TRUE(driveUntil([&] { return started(*controller); }, 5.0));
    // Neither the clock nor the event loop moves between these readings and the comparisons, so a
    // difference could only come from the second start().
    const QString status = controller->status();
    const double progress = controller->progress();
    controller->start();
    EXPECT_EQ(workerFolders.size(), 1);
    EXPECT_EQ(controller->current()->id, first.id);
    EXPECT_EQ(controller->rightID(), first.id);
    EXPECT_EQ(controller->status(), status);
    EXPECT_EQ(controller->progress(), progress);
    controller->cancel();
    ASSERT_TRUE(support::waitUntil([&] { return !controller->isRunning(); }));
    EXPECT_EQ(controller->runs().size(), 1u);
}

TEST_F(HistoryRevalidationRunSettingsTest, SeparateChannelsOfAMixedArchiveAreMonitoredOnBothChannels)
{
    auto controller = feeding();
    ASSERT_TRUE(controller);
    ASSERT_NE(controller->worker(), nullptr);
    EXPECT_EQ(controller->worker()->settings().captureMode, AudioCaptureMode::mixed);
    EXPECT_TRUE(controller->worker()->settings().separateChannels);
    EXPECT_EQ(controller->worker()->settings().liveEngine, LiveInterpretationEngine::realtimeTranslation);
    EXPECT_EQ(controller->worker()->settings().activeMode, AppMode::interpret);
    // 9000 / 32767 is about 0.275 and half of that 0.137; with the tolerance of 0.03 the peak may
    // lie between 0.107 and 0.167, so a player at full volume would fail.
    ASSERT_NE(controller->monitor(), nullptr);
    // Two players, each at half volume: the computer's voice alone is heard at half its level.
    EXPECT_NEAR(monitorPeak(0.1), 9000.0 / 32767 / 2, 0.03);
    // The room's frames are taken too: a monitor without its player would refuse them.
    ASSERT_TRUE(driveUntil([&] { return controller->progress() >= 0.8 || !controller->isRunning(); }, 6.0));
    // The wait also ends when the run does, so this tells a run that reached 0.8 from one that
    // stopped early.
    EXPECT_TRUE(controller->isRunning()) << controller->status().toStdString();
    controller->cancel();
    // The cancel may already have destroyed the stream with its monitor.
    EXPECT_GT(*streamStops.front(), 0) << "cancel() silences the monitor at once";
    ASSERT_TRUE(support::waitUntil([&] { return !controller->isRunning(); }));
}

TEST_F(HistoryRevalidationRunSettingsTest, AMixedRecordingWithoutAnArchiveRunsAsTheComputersSoundAlone)
{
    // No archive is written, so the finished audio is the only input, although the recording
    // itself says mixed.
    writeAudio();
    auto controller = prepared();
    controller->start();
    ASSERT_TRUE(awaitTimeline(*controller));
    // Past the first frame's due time; the worker takes it once its connections are ready.
    vm.clock.advance(0.25);
    ASSERT_TRUE(support::waitUntil([&] { return started(*controller) || !controller->isRunning(); }));
    // A run that has ended has no worker, so this also catches one that failed during the wait.
    ASSERT_NE(controller->worker(), nullptr);
    EXPECT_EQ(controller->worker()->settings().captureMode, AudioCaptureMode::systemAudio);
    EXPECT_FALSE(controller->worker()->settings().separateChannels);
    ASSERT_NE(controller->monitor(), nullptr);
    // One player at full volume: the finished audio's two voices mixed to mono.
    EXPECT_GT(monitorPeak(0.1), 0.2f);
    controller->cancel();
    ASSERT_TRUE(support::waitUntil([&] { return !controller->isRunning(); }));
}

TEST_F(HistoryRevalidationRunSettingsTest, ACaptureModeTextOfNoKnownModeRunsAsTheComputersSound)
{
    writeArchive();
    writeAudio();
    // The archive's metadata names no capture mode.
    const QString metadata = inFolder(QStringLiteral("input.json"));
    QJsonObject object = QJsonDocument::fromJson(bytesOf(metadata)).object();
    QJsonObject configuration = object.value(QStringLiteral("configuration")).toObject();
    // Makes sure the edit below replaces a member the archive really writes, rather than adding an
    // unused one.
    ASSERT_TRUE(configuration.contains(QStringLiteral("captureMode")));
    configuration.insert(QStringLiteral("captureMode"), QString());
    configuration.insert(QStringLiteral("separateChannels"), false);
    // The configuration was taken out as a copy, so it has to be put back for the change to reach
    // the file.
    object.insert(QStringLiteral("configuration"), configuration);
    QFile file(metadata);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(object).toJson());
    // Closing writes out what is buffered before the controller reads the file.
    file.close();

    auto controller = prepared();
    controller->setPlayOriginal(false);
    controller->start();
    ASSERT_TRUE(driveUntil([&] { return controller->worker() != nullptr || !controller->isRunning(); }, 1.0));
    ASSERT_NE(controller->worker(), nullptr);
    EXPECT_EQ(controller->worker()->settings().captureMode, AudioCaptureMode::systemAudio);
    ASSERT_TRUE(controller->current()->configuration);
    // The run's record names the mode the worker ran with, not the text found in the archive.
    EXPECT_EQ(controller->current()->configuration->captureMode, QStringLiteral("systemAudio"));
    EXPECT_EQ(controller->monitor(), nullptr)
        << "setPlayOriginal(false): the run plays nothing back, so it opens no monitor";
    EXPECT_TRUE(streams.empty());
    controller->cancel();
    ASSERT_TRUE(support::waitUntil([&] { return !controller->isRunning(); }));
}

TEST_F(HistoryRevalidationRunSettingsTest, ThePlayerIsLeftAloneDuringARun)
{
    auto controller = feeding();
    ASSERT_TRUE(controller);
    ASSERT_FALSE(players.opened.empty());
    // Taken once the run is feeding, so calls made by the start itself are already in the list.
    const QStringList calls = players.opened.back()->calls;
    const bool playing = players.opened.back()->playing;
    controller->togglePlayback();
    controller->play(1.0);
    controller->play();
    // The call list would also show a pause followed by a play, which the playing flag alone would
    // miss.
    EXPECT_EQ(players.opened.back()->calls, calls);
    EXPECT_EQ(players.opened.back()->playing, playing);
    controller->cancel();
    ASSERT_TRUE(support::waitUntil([&] { return !controller->isRunning(); }));
}

} // namespace
