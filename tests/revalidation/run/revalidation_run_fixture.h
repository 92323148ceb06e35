#pragma once

// A revalidation run against the realtime and REST fakes on 127.0.0.1: a saved recording with
// its raw-input archive on real files, a controller whose worker is a real view model on the
// same manual clock, and monitors on streams the test renders by hand. The clock moves only when
// the test moves it.

#include "base/clock.h"
#include "base/support_paths.h"
#include "base/uuid_text.h"
#include "records/translator_settings.h"
#include "revalidation/history_revalidation_controller.h"
#include "revalidation/playback/revalidation_playback.h"
#include "revalidation/revalidation_writes_landed.h"
#include "session/core/file_writes.h"
#include "session/core/translator_view_model.h"
#include "session/revalidation/history_revalidation_source.h"
#include "session/revalidation/revalidation_input_archive.h"
#include "session/revalidation/revalidation_store.h"
#include "session/view_model_fixture.h"
#include "support/await_task.h"
#include "support/fake_audio_player.h"
#include "support/fake_openai_service.h"
#include "support/fake_websocket_server.h"
#include "support/hearing_fakes.h"
#include "support/manual_playback_stream.h"
#include "support/scoped_environment.h"
#include "support/sound_files.h"
#include "support/synthetic_pcm.h"
#include "support/wait.h"
#include "transcript/live_transcript_session.h"
#include "transcript/transcript_event.h"
#include "views/scripted_file_picker.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace aurelin::testing {

// The controller with the fields a test looks into.
class RunController : public HistoryRevalidationController {
public:
    using HistoryRevalidationController::HistoryRevalidationController;
};

class RevalidationRunFixture : public ::testing::Test {
protected:
    using Step = FakeWebSocketServer::Step;
    static constexpr double createdAtSeconds = 800000000.0;
    static constexpr double frameSeconds = 0.1;

    RevalidationRunFixture()
    {
        EXPECT_TRUE(realtime.listen());
        EXPECT_TRUE(openai.listen());
        vm.endpoints.openAI = ServiceEndpoint::fromUrl(openai.baseUrl());
        vm.endpoints.openAIRealtime = ServiceEndpoint::fromUrl(realtime.url(QStringLiteral("/v1")));
        realtime.setScript({QStringLiteral("/v1/realtime"), QStringLiteral("intent=transcription"), {}},
                           {Step::waitFor(QStringLiteral("session.update")),
                            Step::send(QStringLiteral(R"({"type":"session.updated"})"))});
        hearing.setDeltaSpacingMs(0);
        hearing.setTranslations({{QStringLiteral("你好，"), QStringLiteral("大家好。")}, {QStringLiteral("谢谢。")}});
        hearing.setTranscripts({QStringLiteral("こんにちは、皆さん。"), QStringLiteral("ありがとう。")});
        openai.setResponder(FakeOpenAIService::Endpoint::responses,
                            [this](const FakeHttpServer::Request&) { return passAnswer(holdPasses); });

        recording.id = QUuid::createUuid();
        recording.title = QStringLiteral("周会");
        recording.createdAt = Date{createdAtSeconds};
        recording.duration = 4;
        recording.captureMode = AudioCaptureMode::mixed;
        recording.kind = RecordingKind::live;
        settings.apiKey = openai.apiKey();
        settings.captureMode = AudioCaptureMode::mixed;
        settings.separateChannels = true;
    }

    // What the service answers each sentence pass; held until released when hold is set.
    [[nodiscard]] static FakeHttpServer::Response passAnswer(bool hold)
    {
        FakeHttpServer::Response response =
            FakeHttpServer::Response::json(200, FakeOpenAIService::responsesBody({QStringLiteral("好的。")}, {{12, 7}}));
        response.hold = hold;
        return response;
    }

    [[nodiscard]] QString folder() const
    {
        return QDir(vm.supportFolder()).filePath(QStringLiteral("revalidations/") + uuidText(recording.id));
    }
    [[nodiscard]] QString audioPath() const { return vm.supportPath(QStringLiteral("Recordings/recording.wav")); }
    [[nodiscard]] QString inFolder(const QString& name) const { return QDir(folder()).filePath(name); }
    [[nodiscard]] QString runFile(const QUuid& id) const
    {
        return inFolder(QStringLiteral("runs/") + uuidText(id) + QStringLiteral(".json"));
    }
    // Where the user's view model keeps its large temporary files (on disk, not in memory).
    [[nodiscard]] QString scratchFolder() const { return vm.temp.path(QStringLiteral("scratch")); }
    [[nodiscard]] QString workFolder(const QUuid& id) const
    {
        return QDir(scratchFolder()).filePath(QStringLiteral("aurelin-revalidation-") + uuidText(id));
    }

    // seconds of two channels, frameSeconds a frame each: the computer speaks over the first
    // second, the room over the third, quiet otherwise; archived as the live session would.
    void writeArchive(double seconds = 4.0, const TranslatorSettings* archivedSettings = nullptr)
    {
        archived.clear();
        channelAudio.clear();
        auto archive = RevalidationInputArchive::create(folder(), recording.createdAt, archivedSettings ? *archivedSettings : settings);
        const auto frames = int(std::lround(seconds / frameSeconds));
        for (int i = 0; i < frames; ++i) {
            const double offset = i * frameSeconds;
            const bool systemSpeaks = offset < 1.0 - 1e-9;
            const bool roomSpeaks = offset >= 2.0 - 1e-9 && offset < 3.0 - 1e-9;
            const qsizetype bytes = qsizetype(frameSeconds * 48000);
            archive->append(systemSpeaks ? tone(bytes, 9000) : silence(bytes), CaptureChannel::system,
                            recording.createdAt + offset);
            archive->append(roomSpeaks ? tone(bytes, 9000) : silence(bytes), CaptureChannel::microphone,
                            recording.createdAt + offset + 0.01);
            archived.push_back(offset);
            archived.push_back(offset + 0.01);
            channelAudio[CaptureChannel::system] += systemSpeaks ? tone(bytes, 9000) : silence(bytes);
            channelAudio[CaptureChannel::microphone] += roomSpeaks ? tone(bytes, 9000) : silence(bytes);
        }
        aurelin::testing::awaitTask(archive->close());
        ASSERT_FALSE(archive->error());
    }
    // The finished recording's audio: the same two voices, a second each.
    void writeAudio(double seconds = 4.0) const
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(audioPath()).absolutePath()));
        std::vector<float> left = test::sine(440, 0.3, 24000, seconds);
        std::vector<float> right = test::sine(660, 0.3, 24000, seconds);
        test::writeWav(audioPath(), {left, right}, 24000);
    }

    [[nodiscard]] HistoryRevalidationSource source() const
    {
        return HistoryRevalidationSource{recording, audioPath(), std::nullopt, false, folder(), settings, scratchFolder()};
    }
    [[nodiscard]] RevalidationEnvironment environment()
    {
        RevalidationEnvironment made{vm.clock, players.opener(), picker, fileWrites};
        made.scoring = [this](RevalidationScoringJob job) {
            ++scorings;
            return scoreOnWorkerThread(std::move(job));
        };
        made.makeWorker = [this](const QString& supportFolder, const TranslatorSettings& isolated) {
            workerFolders.push_back(supportFolder);
            return vm.makeWorker(isolated, supportFolder);
        };
        made.openMonitorStream = [this]() -> std::unique_ptr<PcmPlaybackStream> {
            auto stream = std::make_unique<ManualPlaybackStream>(monitorRefusal);
            streams.push_back(stream.get());
            streamStops.push_back(stream->stopCount());
            return stream;
        };
        return made;
    }
    // A controller that has prepared itself.
    [[nodiscard]] std::unique_ptr<RunController> prepared()
    {
        auto controller = std::make_unique<RunController>(source(), environment());
        // Every fed frame moves the progress on.
        QObject::connect(controller.get(), &HistoryRevalidationController::progressChanged, [this] { ++framesFed; });
        driven = controller.get();
        awaitTask(controller->prepare());
        EXPECT_FALSE(controller->isPreparing());
        EXPECT_FALSE(controller->error()) << controller->error().value_or(QString()).toStdString();
        return controller;
    }

    // Moves the clock in small steps, letting the sockets and the event loop catch up after
    // each, until done holds; false when it did not within limit seconds of clock time.
    bool driveUntil(const std::function<bool()>& done, double limit = 60.0, double step = 0.05)
    {
        for (double moved = 0; moved <= limit; moved += step) {
            runQueuedCalls();
            // The worker takes a frame once its connections are ready: the clock waits for it.
            waitUntil([&] { return done() || caughtUp(); });
            // A run waits for its record's writes, which the clock does not move.
            if (driven && driven->isRunning() && !done()) {
                if (!revalidationWritesRan(*driven)) {
                    return false;
                }
                runQueuedCalls();
            }
            if (done()) {
                return true;
            }
            vm.clock.advance(step);
        }
        runQueuedCalls();
        return done();
    }

    // Every frame due by now on the run's timeline has been fed (or the run is not feeding).
    [[nodiscard]] bool caughtUp() const
    {
        if (!driven || !driven->isRunning() || !driven->current() || !driven->current()->connectionSeconds) {
            return true;
        }
        // The tail: the sentence passes answer in real time unless the test holds them.
        if (feedingDone(*driven)) {
            return holdPasses || !driven->worker() || driven->worker()->processingTasks().empty();
        }
        const double elapsed = vm.clock.now().secondsSince(driven->current()->origin) - 1e-6;
        const auto due = std::count_if(archived.begin(), archived.end(), [&](double offset) { return offset <= elapsed; });
        return framesFed >= int(due);
    }

    // Waits in real time while the worker connects to the fakes, until the timeline has started
    // or the run has ended.
    [[nodiscard]] static bool timelineStarted(const RunController& controller)
    {
        return !controller.isRunning() || (controller.current() && controller.current()->connectionSeconds);
    }
    bool awaitTimeline(const RunController& controller)
    {
        return waitUntil([&] { return timelineStarted(controller); });
    }

    // Feeds the whole input, waits until the fakes' answers have reached the worker, then lets the
    // worker finish. Once the input is fed the services hear no more: a turn the input cut off
    // is answered then.
    void runToTheEnd(RunController& controller)
    {
        ASSERT_TRUE(awaitTimeline(controller));
        ASSERT_TRUE(driveUntil([&] { return !controller.isRunning() || feedingDone(controller); }))
            << controller.status().toStdString() << " " << controller.progress();
        if (controller.isRunning()) {
            hearing.audioStopped();
            EXPECT_TRUE(waitUntil([&] { return answersArrived() && answersReachedTheWorker(controller); }));
        }
        ASSERT_TRUE(driveUntil([&] { return !controller.isRunning(); }));
    }
    [[nodiscard]] static bool feedingDone(const RunController& controller)
    {
        return controller.status() == QStringLiteral("音频已送完，等待尾句和整句翻译…");
    }
    // Both channels' turns were translated and transcribed.
    [[nodiscard]] bool answersArrived() const { return hearing.translatedTurns() >= 2; }
    // Every translation delta the service sent is in the worker's transcript.
    [[nodiscard]] bool answersReachedTheWorker(const RunController& controller) const
    {
        if (!controller.worker() || !controller.worker()->liveTranscript()) {
            return true; // the run is over
        }
        const auto& events = controller.worker()->liveTranscript()->log().events;
        const auto received = std::count_if(events.begin(), events.end(), [](const TranscriptEvent& event) {
            return event.payload.kind() == TranscriptEvent::Payload::Kind::streamedTranslationDelta;
        });
        return received >= hearing.deltasSent();
    }

    // Every file of the user's support folder outside the revalidation folder, with its bytes.
    [[nodiscard]] std::map<QString, QByteArray> userFiles() const
    {
        std::map<QString, QByteArray> files;
        QDirIterator it(vm.supportFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QStringLiteral("/runs/"))) {
                continue;
            }
            QFile file(path);
            files[path] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        }
        return files;
    }
    [[nodiscard]] static QByteArray bytesOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A worker's connections close gracefully on the test's clock, which goes with the test:
    // they must have ended before it does, or a later test in this process resumes a closing
    // wait on a clock that is gone.
    void TearDown() override
    {
        driven = nullptr;
        EXPECT_TRUE(realtime.closeAllOn(vm.clock));
    }

    // The user's temporary files stay inside the test's own folder.
    QTemporaryDir runtime;
    ScopedEnvironment runtimeDir{"XDG_RUNTIME_DIR", runtime.path().toUtf8()};
    ViewModelFixture vm;
    FakeWebSocketServer realtime;
    HearingRealtimeService hearing{realtime};
    FakeOpenAIService openai;
    bool holdPasses = false;
    RecordingEntry recording;
    TranslatorSettings settings;
    FakeAudioPlayers players;
    ScriptedFilePicker picker;
    int scorings = 0;
    std::optional<QString> monitorRefusal;
    std::vector<ManualPlaybackStream*> streams; // owned by their monitors
    std::vector<std::shared_ptr<const int>> streamStops; // each stream's stops, after it is gone too
    QStringList workerFolders;
    // The archive's frame offsets, and the frames the driven controller's run has fed.
    std::vector<double> archived;
    std::map<CaptureChannel, QByteArray> channelAudio;
    const RunController* driven = nullptr;
    int framesFed = 0;
    // The writer a window's view model would lend the sheet, and the object its reports reach.
    QObject writesReceiver;
    FileWrites fileWrites{writesReceiver};
};

} // namespace aurelin::testing
