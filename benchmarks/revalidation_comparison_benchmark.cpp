// The revalidation sheet's comparison of two stored runs of 2,500 lines each, shown offscreen at
// its default size, on the main thread:
//
// - revalidationComparisonOpen: both runs chosen from nothing chosen, and the comparison's
//   repaint;
// - revalidationComparisonTick: one position tick of the paused player an hour in (a seek) and
//   the repaint it causes; the sheet follows the player ten times a second while it plays, so a
//   tick should stay well under 2 ms.
//
// The recording's input, audio and runs are written once through the program's own writers; the
// player is the tests' fake, an hour long so that every line is reached, and scoring never
// finishes, as when the sheet has just opened.

#include "benchmark_main.h"

#include "base/clock.h"
#include "base/uuid_text.h"
#include "platform/main_thread_result.h"
#include "records/translator_settings.h"
#include "revalidation/history_revalidation_controller.h"
#include "revalidation/playback/revalidation_playback.h"
#include "revalidation/views/history_revalidation_view.h"
#include "revalidation/views/revalidation_comparison_view.h"
#include "session/core/file_writes.h"
#include "session/revalidation/history_revalidation_source.h"
#include "session/revalidation/revalidation_input_archive.h"
#include "session/revalidation/revalidation_store.h"
#include "support/await_task.h"
#include "support/fake_audio_player.h"
#include "support/logged_sentences.h"
#include "support/sound_files.h"
#include "support/synthetic_pcm.h"
#include "support/wait.h"
#include "views/design/skin_scope.h"
#include "views/file_picker.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace aurelin;

constexpr int linesPerRun = 2500;

// The save panel is never shown here.
class NoFilePicker final : public FilePicker {
public:
    std::optional<QString> savePath(QWidget*, const SaveRequest&) override { return std::nullopt; }
    std::optional<QString> openPath(QWidget*, const OpenRequest&) override { return std::nullopt; }
    std::optional<QStringList> openPaths(QWidget*, const OpenRequest&) override { return std::nullopt; }
};

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "revalidation comparison benchmark: %s\n", what);
    std::exit(1);
}

// The sheet comparing two long runs of a recording kept in a temporary folder.
class Comparison {
public:
    Comparison()
    {
        if (!temp_.isValid()) {
            fail("no temporary folder");
        }
        recording_.id = QUuid::createUuid();
        recording_.title = QStringLiteral("周会");
        recording_.createdAt = Date{800000000.0};
        recording_.duration = 2;
        recording_.captureMode = AudioCaptureMode::mixed;
        recording_.replayStartupDuration = 0.75;
        settings_.activeMode = AppMode::interpret;
        const QString folder = temp_.filePath(QStringLiteral("revalidations/") + uuidText(recording_.id));

        writeInput(folder);
        const QString audio = temp_.filePath(QStringLiteral("recording.wav"));
        test::writeWav(audio, {test::sine(440, 0.3, 24000, 1.0), test::sine(660, 0.3, 24000, 1.0)}, 24000);
        const QString digest = sha256(QDir(folder).filePath(QStringLiteral("input.pcmframes")));
        left_ = run(10, digest);
        right_ = run(20, digest);
        for (const RevalidationRun* stored : {&left_, &right_}) {
            RevalidationStore::write(*stored, QDir(folder).filePath(QStringLiteral("runs/") + uuidText(stored->id)
                                                                    + QStringLiteral(".json")));
        }

        players_.duration = 3600;
        HistoryRevalidationSource source{recording_, audio, aurelin::testing::twoLoggedSentences(recording_.createdAt), true, folder, settings_};
        RevalidationEnvironment environment{clock_, players_.opener(), picker_, files_, nullptr,
                                            [this](RevalidationScoringJob) { return holdScoring(); }};
        auto controller = std::make_unique<HistoryRevalidationController>(std::move(source), std::move(environment));
        model_ = controller.get();
        view_ = std::make_unique<HistoryRevalidationView>(std::move(controller), [] {});
        setSkinScope(view_.get(), Skin::indigo, Appearance::light);
        view_->show();
        if (!aurelin::testing::waitUntil([&] { return !model_->isPreparing(); }) || model_->error()) {
            fail("the sheet did not prepare");
        }
        choose();
    }

    void clear()
    {
        model_->setLeftID(std::nullopt);
        model_->setRightID(std::nullopt);
        QCoreApplication::processEvents();
    }
    void choose()
    {
        model_->setLeftID(left_.id);
        model_->setRightID(right_.id);
        repaint();
    }
    void repaint() { view_->comparison().viewport()->repaint(); }
    [[nodiscard]] HistoryRevalidationController& model() { return *model_; }

private:
    // A few short frames of both channels, through the live session's own archive writer.
    void writeInput(const QString& folder)
    {
        auto archive = RevalidationInputArchive::create(folder, recording_.createdAt, settings_);
        for (int i = 0; i < 4; ++i) {
            const CaptureChannel channel = i % 2 == 0 ? CaptureChannel::system : CaptureChannel::microphone;
            archive->append(aurelin::testing::tone(4800), channel, recording_.createdAt + 0.1 * (i / 2));
        }
        aurelin::testing::awaitTask(archive->close());
        if (archive->error()) {
            fail("the input was not written");
        }
    }
    [[nodiscard]] static QString sha256(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            fail("the input cannot be read");
        }
        return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    }
    // A finished run of the input, made seconds after the recording, a line every 2.88 s.
    [[nodiscard]] RevalidationRun run(double seconds, const QString& digest) const
    {
        RevalidationRun made = RevalidationRun::started(QUuid::createUuid(), recording_.id, recording_.createdAt + seconds);
        made.status = RevalidationRun::Status::complete;
        made.inputSHA256 = digest;
        for (int i = 0; i < linesPerRun; ++i) {
            made.lines.push_back(RevalidationLine{QUuid::createUuid(), i * 2.88, CaptureChannel::system,
                                                  QStringLiteral("今日はいい天気ですね、会議を始めましょう"),
                                                  QStringLiteral("今天天气很好，我们开始开会吧")});
        }
        return made;
    }
    QCoro::Task<RevalidationRates> holdScoring()
    {
        MainThreadPromise<RevalidationRates> promise;
        MainThreadResult<RevalidationRates> result = promise.result();
        scoring_.push_back(promise);
        RevalidationRates rates = co_await std::move(result);
        co_return rates;
    }

    QTemporaryDir temp_;
    RecordingEntry recording_;
    TranslatorSettings settings_;
    RevalidationRun left_;
    RevalidationRun right_;
    ManualClock clock_;
    aurelin::testing::FakeAudioPlayers players_;
    NoFilePicker picker_;
    // The writer a window's view model would lend the sheet; it outlives the view.
    QObject writesReceiver_;
    FileWrites files_{writesReceiver_};
    std::vector<MainThreadPromise<RevalidationRates>> scoring_;
    HistoryRevalidationController* model_ = nullptr;
    std::unique_ptr<HistoryRevalidationView> view_;
};

void revalidationComparisonOpen(benchmark::State& state)
{
    Comparison comparison;
    for (auto _ : state) {
        state.PauseTiming();
        comparison.clear();
        state.ResumeTiming();
        comparison.choose();
    }
}
BENCHMARK(revalidationComparisonOpen)->Unit(benchmark::kMillisecond);

void revalidationComparisonTick(benchmark::State& state)
{
    Comparison comparison;
    HistoryRevalidationController& model = comparison.model();
    model.play(0);
    model.playback().pause();
    int tick = 0;
    for (auto _ : state) {
        model.playback().seek(3600 + (tick++ % 200) * 0.1);
        comparison.repaint();
    }
}
BENCHMARK(revalidationComparisonTick)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return aurelin::bench::run<QApplication>(argc, argv, true);
}
