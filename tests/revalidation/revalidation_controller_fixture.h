#pragma once

// A saved recording on real files in a temporary folder, with what a revalidation sheet's
// controller is given by its window: a manual clock, fake players, a scripted save panel and
// scoring jobs that wait until the test releases them.

#include "base/clock.h"
#include "base/uuid_text.h"
#include "platform/main_thread_result.h"
#include "records/translator_settings.h"
#include "revalidation/history_revalidation_controller.h"
#include "revalidation/revalidation_writes_landed.h"
#include "session/core/file_writes.h"
#include "session/revalidation/history_revalidation_source.h"
#include "session/revalidation/revalidation_input_archive.h"
#include "session/revalidation/revalidation_store.h"
#include "support/await_task.h"
#include "support/fake_audio_player.h"
#include "support/flush_tripwire.h"
#include "support/logged_sentences.h"
#include "support/sound_files.h"
#include "support/synthetic_pcm.h"
#include "support/wait.h"
#include "views/scripted_file_picker.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace aurelin::testing {

// Holds every scoring job until the test releases it, in any order; a released job is scored
// on the main thread and its result reaches the controller through the event loop.
class HoldingScoringRunner {
public:
    struct Held {
        RevalidationScoringJob job;
        MainThreadPromise<RevalidationRates> promise;
    };

    [[nodiscard]] RevalidationScoringRunner runner()
    {
        return [this](RevalidationScoringJob job) { return hold(std::move(job)); };
    }
    [[nodiscard]] const std::vector<Held>& held() const { return held_; }
    void release(std::size_t index) { held_.at(index).promise.resolve(held_.at(index).job.run()); }
    void releaseLast() { release(held_.size() - 1); }

private:
    QCoro::Task<RevalidationRates> hold(RevalidationScoringJob job)
    {
        MainThreadPromise<RevalidationRates> promise;
        MainThreadResult<RevalidationRates> result = promise.result();
        held_.push_back(Held{std::move(job), promise});
        RevalidationRates rates = co_await std::move(result);
        co_return rates;
    }

    std::vector<Held> held_;
};

// The controller with the writes a run makes, for a test to stand in for a run.
class RunStandIn : public HistoryRevalidationController {
public:
    using HistoryRevalidationController::HistoryRevalidationController;
    using HistoryRevalidationController::setCurrent;
    using HistoryRevalidationController::setError;
    using HistoryRevalidationController::setRunning;
    using HistoryRevalidationController::setRuns;
};

class RevalidationControllerFixture : public ::testing::Test {
protected:
    static constexpr double createdAtSeconds = 800000000.0;

    RevalidationControllerFixture()
    {
        recording.id = QUuid::createUuid();
        recording.title = QStringLiteral("周会");
        recording.createdAt = Date{createdAtSeconds};
        recording.duration = 2;
        recording.captureMode = AudioCaptureMode::mixed;
        recording.replayStartupDuration = 0.75;
        settings.activeMode = AppMode::interpret;
    }

    [[nodiscard]] QString folder() const
    {
        return temp.filePath(QStringLiteral("revalidations/") + uuidText(recording.id));
    }
    [[nodiscard]] QString audioPath() const { return temp.filePath(QStringLiteral("recording.wav")); }
    [[nodiscard]] QString inFolder(const QString& name) const { return QDir(folder()).filePath(name); }

    // A few short frames of both channels, written by the live session's own archive writer.
    void writeArchive(int frames = 4)
    {
        auto archive = RevalidationInputArchive::create(folder(), recording.createdAt, settings);
        for (int i = 0; i < frames; ++i) {
            const CaptureChannel channel = i % 2 == 0 ? CaptureChannel::system : CaptureChannel::microphone;
            archive->append(tone(4800), channel, recording.createdAt + 0.1 * (i / 2));
        }
        aurelin::testing::awaitTask(archive->close());
        ASSERT_FALSE(archive->error());
    }
    // One second of a two-channel tone as the recording's finished audio.
    void writeAudio() const
    {
        test::writeWav(audioPath(), {test::sine(440, 0.3, 24000, 1.0), test::sine(660, 0.3, 24000, 1.0)}, 24000);
    }
    // Two closed sentences, with arrival times, as the live session logged them.
    void logTwoSentences()
    {
        originalLog = twoLoggedSentences(recording.createdAt);
        hasArrivalTimes = true;
    }

    [[nodiscard]] HistoryRevalidationSource source() const
    {
        return HistoryRevalidationSource{recording, audioPath(), originalLog, hasArrivalTimes, folder(), settings};
    }
    [[nodiscard]] RevalidationEnvironment environment()
    {
        return RevalidationEnvironment{clock, players.opener(), picker, lentWrites ? *lentWrites : fileWrites, nullptr,
                                       scoring.runner()};
    }
    [[nodiscard]] std::unique_ptr<RunStandIn> makeController()
    {
        return std::make_unique<RunStandIn>(source(), environment());
    }
    // A controller that has prepared itself.
    [[nodiscard]] std::unique_ptr<RunStandIn> prepared()
    {
        auto controller = makeController();
        awaitTask(controller->prepare());
        return controller;
    }

    // A stored run of this recording's input, created seconds after the recording.
    [[nodiscard]] RevalidationRun storedRun(double seconds, const QString& sha256, QStringList sources = {}) const
    {
        RevalidationRun run = RevalidationRun::started(QUuid::createUuid(), recording.id, recording.createdAt + seconds);
        run.status = RevalidationRun::Status::complete;
        run.inputSHA256 = sha256;
        double offset = 0;
        for (const QString& text : sources) {
            run.lines.push_back(RevalidationLine{QUuid::createUuid(), offset += 0.5, CaptureChannel::system, text, QString()});
        }
        return run;
    }
    void store(const RevalidationRun& run) const
    {
        {
            const aurelin::testing::MainThreadFlushesMeant laidOut;
            RevalidationStore::write(run, inFolder(QStringLiteral("runs/") + uuidText(run.id) + QStringLiteral(".json")));
        }
    }
    static void writesLanded(const HistoryRevalidationController& controller)
    {
        ASSERT_TRUE(revalidationWritesLanded(controller));
    }
    [[nodiscard]] static QByteArray bytesOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir temp;
    RecordingEntry recording;
    TranslatorSettings settings;
    std::optional<TranscriptEventLog> originalLog;
    bool hasArrivalTimes = false;
    ManualClock clock;
    FakeAudioPlayers players;
    ScriptedFilePicker picker;
    HoldingScoringRunner scoring;
    // The writer a window's view model would lend the sheet, and the object its reports reach.
    QObject writesReceiver;
    FileWrites fileWrites{writesReceiver};
    // A view model's writer that a test lends the controllers it makes instead; it outlives them.
    FileWrites* lentWrites = nullptr;
};

} // namespace aurelin::testing
