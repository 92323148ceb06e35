#include "session/live/live_engine.h"

#include "audio/pcm/pcm16_wav_writer.h"
#include "base/text.h"
#include "base/uuid_text.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "session/view_model_fixture.h"
#include "session/library/recordings_library.h"
#include "platform/audio_file_decoder.h"
#include "platform/wav_file_writer.h"
#include "support/await_task.h"
#include "support/disk_flush_faults.h"
#include "support/event_loop_stall.h"
#include "support/file_size_limit.h"
#include "support/private_sound_server.h"
#include "support/scoped_environment.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <sys/stat.h>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

// Tones of this file's own: tests run at the same time share the sinks.
constexpr double microphoneFrequency = 1910;
constexpr double systemFrequency = 3100;
constexpr double rotationFrequency = 1790;

const QString noFileMessage = QStringLiteral("没有保存到可回放的录音文件。");

// 16-bit mono WAV bytes of a sine at 24 kHz.
QByteArray toneWav(double seconds, double frequency)
{
    const int frames = static_cast<int>(seconds * 24000);
    QByteArray pcm(frames * 2, Qt::Uninitialized);
    for (int i = 0; i < frames; ++i) {
        const auto sample = static_cast<qint16>(8000 * std::sin(2 * std::numbers::pi * frequency * i / 24000));
        qToLittleEndian(sample, pcm.data() + 2 * i);
    }
    return PCM16WavWriter::data(pcm, 24000, 1);
}

class ManualRecordingTest : public ::testing::Test {
protected:
    ManualRecordingTest() : vm(fixture.makeViewModel()), live(vm->live())
    {
        vm->setMode(AppMode::record);
        // The moment the recorder runs, for measuring what it recorded.
        vm->observe(TranslatorViewModel::Field::isManualRecording, vm.get(), [this] {
            if (vm->isManualRecording()) {
                recording.start();
            }
        });
    }

    void setCapture(AudioCaptureMode mode)
    {
        vm->editSettings([&](TranslatorSettings& settings) { settings.captureMode = mode; });
    }
    [[nodiscard]] const RecordingEntry* entry(const QUuid& id) const
    {
        const auto found = std::find_if(vm->recordings().begin(), vm->recordings().end(),
                                        [&](const RecordingEntry& e) { return e.id == id; });
        return found == vm->recordings().end() ? nullptr : &*found;
    }
    [[nodiscard]] bool logged(const QString& title) const
    {
        return std::any_of(vm->debugEvents().begin(), vm->debugEvents().end(),
                           [&](const DebugEvent& event) { return event.title == title; });
    }
    // Starts through the session button and waits for the recorder.
    QUuid startRecording()
    {
        pressed.start();
        vm->toggleSession();
        EXPECT_FALSE(vm->recordings().empty());
        const QUuid id = vm->recordings().front().id;
        EXPECT_TRUE(support::waitUntil([&] { return !vm->isStartingSession(); }));
        return id;
    }
    // Lets the recorder run for real until it has recorded about `seconds` in all.
    void recordUntil(double seconds)
    {
        ASSERT_TRUE(support::waitUntil([&] { return recording.elapsed() >= seconds * 1000; }));
    }
    // The seconds a recording can hold: at least from the moment the recorder ran to the stop,
    // at most from the press to the end of the save. (On a loaded machine the main thread may
    // learn of the start, or end the capture, some time after the sound server did.)
    struct Span {
        double least = 0;
        double most = 0;
    };
    // Stops and waits for the save.
    Span stopAndSave(bool processAfterSaving)
    {
        Span span;
        span.least = recording.elapsed() / 1000.0;
        live.stopManualRecording(processAfterSaving);
        EXPECT_TRUE(support::waitUntil([&] { return !vm->activeRecordingID(); }));
        span.most = pressed.elapsed() / 1000.0;
        return span;
    }
    // The stop ends the capture at once: what the sound server had captured but not yet handed
    // over then (more on a loaded machine) is not in the file. A lost chunk would take far more.
    void expectLength(double seconds, const Span& span)
    {
        EXPECT_GE(seconds, span.least - 0.1 - 0.4);
        EXPECT_LE(seconds, span.most + 0.1);
    }
    // A recording made active by hand, as a stop leaves it just before the save.
    QUuid stoppingRecording(double duration)
    {
        RecordingEntry made = live.makeRecording(RecordingKind::manual, RecordingStatus::recording);
        made.duration = duration;
        vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.insert(list.begin(), made); });
        vm->setActiveRecordingID(made.id);
        vm->setActiveRecordingStartedAt(fixture.clock.now());
        vm->setIsStoppingManualRecording(true);
        vm->setProcessManualRecordingAfterSaving(true);
        return made.id;
    }
    // The same after two chunks the recording rotated out while it ran, before its last file.
    QUuid stoppingAfterTwoChunks()
    {
        const QUuid id = stoppingRecording(2);
        vm->setIsStoppingManualRecording(false);
        vm->setIsManualRecording(true);
        for (int i = 0; i < 2; ++i) {
            live.manualChunkArrived(writeFile(QStringLiteral("rotated%1.wav").arg(i), toneWav(0.3, 600)), id);
        }
        vm->setIsManualRecording(false);
        vm->setIsStoppingManualRecording(true);
        return id;
    }
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = scratch.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Once the index writes asked for have landed: the chunks a write lets go of go after it.
    [[nodiscard]] QStringList recordingsFolder() const
    {
        vm->recordingsLibrary().waitForPendingWrites();
        return QDir(fixture.supportPath(QStringLiteral("Recordings"))).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    }

    support::ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    LiveEngine& live;
    QElapsedTimer pressed;
    QElapsedTimer recording;
    QTemporaryDir scratch;
};

// Each input recorded for real (about 1.5 s of tone each, the length being what is measured):
// the entry is created, selected and stored at the press, and the stop stores the file with its
// playing time, size and levels. A second press during the start starts nothing more.
TEST_F(ManualRecordingTest, EachInputIsRecordedIntoAStoredFileOfItsLength)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    struct Case {
        AudioCaptureMode mode;
        QString sink;
        double frequency;
        QString extension;
    };
    const Case cases[] = {
        {AudioCaptureMode::microphone, support::microphoneSink, microphoneFrequency, QStringLiteral("wav")},
        {AudioCaptureMode::systemAudio, support::speakerSink, systemFrequency, QStringLiteral("m4a")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toRaw(c.mode).toStdString());
        support::TonePlayer tone(c.sink, c.frequency);
        ASSERT_TRUE(tone.isPlaying());
        setCapture(c.mode);
        const std::size_t before = vm->recordings().size();

        pressed.start();
        vm->toggleSession();
        vm->toggleSession(); // ignored while the first press starts
        ASSERT_EQ(vm->recordings().size(), before + 1);
        const RecordingEntry& made = vm->recordings().front();
        const QUuid id = made.id;
        EXPECT_EQ(made.kind, RecordingKind::manual);
        EXPECT_EQ(made.status, RecordingStatus::recording);
        EXPECT_EQ(made.mode, SessionLabel::record);
        EXPECT_EQ(vm->selectedRecordingID(), id);
        EXPECT_EQ(vm->activeRecordingID(), id);
        vm->recordingsLibrary().waitForPendingWrites();
        EXPECT_TRUE(fixture.supportFile(QStringLiteral("recordings.json")).contains(uuidText(id).toUtf8()));
        ASSERT_FALSE(vm->debugEvents().empty());
        EXPECT_EQ(vm->debugEvents().front().title, QStringLiteral("开始录音"));
        EXPECT_EQ(vm->debugEvents().front().details,
                  QStringLiteral("id: ") + uuidText(id) + QStringLiteral(", input: ") + title(c.mode));

        ASSERT_TRUE(support::waitUntil([&] { return !vm->isStartingSession(); }));
        ASSERT_TRUE(vm->isManualRecording());
        EXPECT_EQ(vm->statusText(), QStringLiteral("录音中"));
        EXPECT_EQ(vm->debugEvents().front().title, QStringLiteral("录音已启动"));
        EXPECT_EQ(vm->debugEvents().front().details, QStringLiteral("input: ") + title(c.mode));
        ASSERT_TRUE(entry(id)->replayStartupDuration);

        recordUntil(1.5);
        const Span recorded = stopAndSave(false);
        const RecordingEntry* saved = entry(id);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->status, RecordingStatus::ready);
        const QString relative = QStringLiteral("Recordings/") + uuidText(id) + u'.' + c.extension;
        EXPECT_EQ(saved->relativeAudioPath, relative);
        const auto audio = support::decodeAudioFile(fixture.supportPath(relative));
        ASSERT_TRUE(audio);
        expectLength(audio->seconds(), recorded);
        EXPECT_NEAR(saved->duration, audio->seconds(), 0.05);
        EXPECT_EQ(saved->byteSize, QFileInfo(fixture.supportPath(relative)).size());
        EXPECT_GT(saved->levelSampleCount, 0);
        EXPECT_GT(saved->peakLevel, 0.05);
        EXPECT_GT(saved->averageLevel, 0.0);
        EXPECT_FALSE(saved->isLikelySilent);
        EXPECT_TRUE(saved->replayStopRequestedAt);
        EXPECT_FALSE(vm->isManualRecording());
        EXPECT_FALSE(vm->isStoppingManualRecording());
        EXPECT_EQ(vm->statusText(), QStringLiteral("这段录音已保存"));

        const DebugEvent& report = vm->debugEvents().front();
        EXPECT_EQ(report.level, DebugEvent::Level::success);
        EXPECT_EQ(report.title, QStringLiteral("录音已保存"));
        EXPECT_EQ(report.code, std::nullopt);
        EXPECT_EQ(report.details, QStringLiteral("id: ") + uuidText(id) + QStringLiteral("\nfile: ") + uuidText(id) + u'.'
                                      + c.extension + QStringLiteral("\nbytes: ") + QString::number(saved->byteSize)
                                      + QStringLiteral("\nduration: ") + ViewModelHelpers::formattedDuration(saved->duration)
                                      + QStringLiteral("\npeakLevel: ")
                                      + text::formatFixed(saved->peakLevel, 2) + QStringLiteral("\naverageLevel: ")
                                      + text::formatFixed(saved->averageLevel, 2));
    }
}

// A room that stays silent (a sound server of the test's own whose microphone hears nothing),
// stopped through the session button: saved, marked likely silent and reported as low.
TEST_F(ManualRecordingTest, ASilentRecordingIsSavedAsLikelySilent)
{
    support::PrivateSoundServer own(
        {QStringLiteral("module-null-source source_name=aurelin_silent_room rate=48000 max_latency_msec=20")},
        QStringLiteral("aurelin_silent_room"));
    if (!own.isRunning()) {
        GTEST_SKIP() << "cannot start a sound server of its own (pulseaudio) here";
    }
    support::ScopedEnvironment server("PULSE_SERVER", own.address());
    setCapture(AudioCaptureMode::microphone);
    const QUuid id = startRecording();
    ASSERT_TRUE(vm->isManualRecording());
    ASSERT_TRUE(support::waitUntil([&] { return vm->levelSampleCount() > 1; }));
    // The stop may run on as far as the save's first wait before the press returns.
    bool sawStopping = false;
    QStringList statuses;
    vm->observe(TranslatorViewModel::Field::isStoppingManualRecording, vm.get(),
                [&] { sawStopping = sawStopping || vm->isStoppingManualRecording(); });
    vm->observe(TranslatorViewModel::Field::statusText, vm.get(), [&] { statuses << vm->statusText(); });
    const auto before = vm->debugEvents().size();
    vm->toggleSession();
    EXPECT_FALSE(vm->isManualRecording());
    ASSERT_TRUE(support::waitUntil([&] { return !vm->activeRecordingID(); }));
    EXPECT_TRUE(sawStopping);
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("正在保存录音"), QStringLiteral("这段录音已保存")}));
    ASSERT_GT(vm->debugEvents().size(), before);
    const DebugEvent& stopped = vm->debugEvents().at(vm->debugEvents().size() - before - 1);
    EXPECT_EQ(stopped.title, QStringLiteral("停止录音"));
    EXPECT_EQ(stopped.details, QStringLiteral("等待文件完成写入"));

    const RecordingEntry* saved = entry(id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, RecordingStatus::ready);
    EXPECT_TRUE(saved->isLikelySilent);
    EXPECT_EQ(saved->peakLevel, 0.0);
    EXPECT_FALSE(vm->processManualRecordingAfterSaving());
    const auto low = support::debugEntries(*vm, QStringLiteral("recording_low_level"));
    ASSERT_EQ(low.size(), 1u);
    EXPECT_EQ(low.front().level, DebugEvent::Level::warning);
    EXPECT_EQ(low.front().title, QStringLiteral("录音已保存但电平较低"));
    EXPECT_TRUE(low.front().details.endsWith(QStringLiteral("\npeakLevel: 0.00\naverageLevel: 0.00")));
}

// Starts refused by a busy state change nothing; only a running live session says why.
TEST_F(ManualRecordingTest, AStartWhileAnythingElseIsBusyIsRefused)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<QString> error;
    };
    const std::vector<Case> cases{
        {"live interpretation", [&] { vm->setIsLiveInterpreting(true); }, QStringLiteral("请先停止同声传译。")},
        {"transcribing", [&] { vm->setIsTranscribingSelectedRecording(true); }, QStringLiteral("earlier")},
        {"saving a recording", [&] { vm->setIsStoppingManualRecording(true); }, QStringLiteral("earlier")},
        {"an active recording", [&] { vm->setActiveRecordingID(QUuid::createUuid()); }, QStringLiteral("earlier")},
        {"recording", [&] { vm->setIsManualRecording(true); }, QStringLiteral("earlier")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm = fixture.makeViewModel();
        vm->setMode(AppMode::record);
        vm->setLastError(QStringLiteral("earlier"));
        c.arrange();
        const QString status = vm->statusText();
        const auto events = vm->debugEvents().size();
        vm->startManualRecording();
        EXPECT_EQ(vm->lastError(), c.error);
        EXPECT_TRUE(vm->recordings().empty());
        EXPECT_FALSE(vm->isStartingSession());
        EXPECT_EQ(vm->statusText(), status);
        EXPECT_EQ(vm->debugEvents().size(), events);
    }
}

// A sound server that cannot be reached: the entry fails with the explained message, in Chinese
// for every input; the server's own words stay in the debug entry.
TEST_F(ManualRecordingTest, ARecorderThatCannotStartFailsTheEntry)
{
    QTemporaryDir dir;
    support::ScopedEnvironment server("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("no-server")).toUtf8());
    const QString unreachable = QStringLiteral("连不上声音服务器，请确认 PipeWire 或 PulseAudio 正在运行。");
    const QString noMicrophone = QStringLiteral("没有可用的麦克风输入设备。");
    const struct {
        AudioCaptureMode capture;
        QString message;
        bool serversWordsLogged;
    } cases[] = {
        {AudioCaptureMode::microphone, noMicrophone, false},
        {AudioCaptureMode::systemAudio, unreachable, true},
        {AudioCaptureMode::mixed,
         QStringLiteral("录音失败：系统声音和麦克风都不可用。系统：") + unreachable + QStringLiteral("；麦克风：") + noMicrophone,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toRaw(c.capture).toStdString());
        vm->clearDebugEvents();
        setCapture(c.capture);
        const QUuid id = startRecording();
        const RecordingEntry* failed = entry(id);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->status, RecordingStatus::failed);
        EXPECT_EQ(failed->errorMessage, c.message);
        EXPECT_EQ(vm->lastError(), c.message);
        EXPECT_EQ(vm->statusText(), QStringLiteral("处理失败"));
        EXPECT_FALSE(vm->isManualRecording());
        EXPECT_EQ(vm->activeRecordingID(), std::nullopt);
        const auto reported = support::debugEntries(*vm, QStringLiteral("manual_recording_start_failed"));
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported.front().title, QStringLiteral("录音启动失败"));
        EXPECT_TRUE(reported.front().details.startsWith(c.message)) << reported.front().details.toStdString();
        EXPECT_EQ(reported.front().details.contains(QStringLiteral("Connection refused")), c.serversWordsLogged)
            << reported.front().details.toStdString();
        // The failed recording is not active any more: a stop finds nothing to stop.
        live.stopManualRecording(false);
        EXPECT_FALSE(vm->isStoppingManualRecording());
    }
}

// The stop wrote 12.5 s into the recording; a file no player opens keeps that, whatever other
// recording is selected meanwhile.
TEST_F(ManualRecordingTest, AFileThatDoesNotPlayKeepsTheDurationTheStopWrote)
{
    RecordingEntry other = live.makeRecording(RecordingKind::manual, RecordingStatus::ready);
    other.duration = 99;
    vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(other); });
    const QUuid id = stoppingRecording(12.5);
    vm->setSelectedRecordingID(other.id);
    const QString file = writeFile(QStringLiteral("x.wav"), "not audio at all");

    support::awaitTask(live.saveFinishedManualRecording(file));
    const RecordingEntry* saved = entry(id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->duration, 12.5);
    EXPECT_EQ(saved->status, RecordingStatus::ready);
    EXPECT_EQ(saved->relativeAudioPath, QStringLiteral("Recordings/") + uuidText(id) + QStringLiteral(".wav"));
    EXPECT_EQ(saved->byteSize, 16);
    EXPECT_TRUE(saved->isLikelySilent); // no level ever arrived
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(entry(other.id)->duration, 99);
    EXPECT_FALSE(vm->processManualRecordingAfterSaving());
    EXPECT_EQ(vm->activeRecordingID(), std::nullopt);
}

// What the stop asked for decides whether the saved recording goes on to its processing; without
// a key the processing refuses and the recording stays ready with the reason.
TEST_F(ManualRecordingTest, ASavedRecordingIsHandedToItsProcessingOnlyWhenTheStopAskedForIt)
{
    const QString noKey = QStringLiteral("音频已保存。请先在设置中填写 OpenAI Key，再点击转写并整理。");
    const struct {
        const char* name;
        bool processAfterSaving;
        QString key;
        bool started;
        std::optional<QString> lastError;
    } cases[] = {
        {"finish and process, no key", true, QString(), false, noKey},
        {"stop and save only", false, QStringLiteral("sk-test"), false, std::nullopt},
        {"finish and process with a key", true, QStringLiteral("sk-test"), true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vm->setLastError(std::nullopt);
        vm->setDebugEvents({});
        vm->editSettings([&](TranslatorSettings& settings) { settings.apiKey = c.key; });
        const QUuid id = stoppingRecording(1);
        vm->setProcessManualRecordingAfterSaving(c.processAfterSaving);
        const QString file = writeFile(QStringLiteral("take.wav"), toneWav(0.2, 500));

        support::awaitTask(live.saveFinishedManualRecording(file));
        EXPECT_EQ(vm->activeRecordingID(), std::nullopt);
        EXPECT_EQ(vm->isTranscribingSelectedRecording(), c.started);
        EXPECT_EQ(logged(QStringLiteral("开始转写录音")), c.started);
        EXPECT_EQ(vm->lastError(), c.lastError);
        EXPECT_EQ(entry(id)->status, c.started ? RecordingStatus::transcribing : RecordingStatus::ready);
        // The processing reaches no service here (a closed port): it ends by itself.
        ASSERT_TRUE(support::waitUntil([&] { return !vm->isTranscribingSelectedRecording(); }));
    }
}

// A directory standing where the recording's file goes: the entry fails with the explained
// error, nothing is reported saved, and the recorder's file stays where it was.
TEST_F(ManualRecordingTest, AStoreFailureFailsTheEntry)
{
    const QUuid id = stoppingRecording(3);
    ASSERT_TRUE(QDir().mkpath(fixture.supportPath(QStringLiteral("Recordings/") + uuidText(id) + QStringLiteral(".wav"))));
    const QString file = writeFile(QStringLiteral("take.wav"), toneWav(0.2, 500));

    support::awaitTask(live.saveFinishedManualRecording(file));
    const RecordingEntry* failed = entry(id);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, RecordingStatus::failed);
    EXPECT_EQ(failed->errorMessage, QStringLiteral("未能复制文件“take.wav”。"));
    EXPECT_EQ(vm->lastError(), failed->errorMessage);
    EXPECT_EQ(vm->statusText(), QStringLiteral("处理失败"));
    EXPECT_FALSE(logged(QStringLiteral("录音已保存")));
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(vm->activeRecordingID(), std::nullopt);
    EXPECT_FALSE(vm->isStoppingManualRecording());
    EXPECT_FALSE(vm->processManualRecordingAfterSaving());
}

// A file that arrives for no recording, at the save or as a rotated chunk, is reported and
// left where it is; nothing else changes.
TEST_F(ManualRecordingTest, AFileWithoutItsRecordingIsReportedAndLeftInPlace)
{
    const QString file = writeFile(QStringLiteral("late.wav"), toneWav(0.1, 500));
    support::awaitTask(live.saveFinishedManualRecording(file));
    const QUuid elsewhere = stoppingRecording(1); // recording another entry
    live.manualChunkArrived(file, QUuid::createUuid());

    const auto unowned = support::debugEntries(*vm, QStringLiteral("manual_recording_unowned"));
    ASSERT_EQ(unowned.size(), 2u);
    for (const DebugEvent& event : unowned) {
        EXPECT_EQ(event.level, DebugEvent::Level::error);
        EXPECT_EQ(event.title, QStringLiteral("录音结束时已无对应记录"));
        EXPECT_EQ(event.details, QStringLiteral("音频留在：") + file);
    }
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(vm->manualRecordingChunks().isEmpty());
    EXPECT_EQ(vm->activeRecordingID(), elsewhere);
    EXPECT_EQ(entry(elsewhere)->status, RecordingStatus::recording);
    EXPECT_TRUE(recordingsFolder().isEmpty());
}

// A recording longer than the recorder's hour: the clock the rotation sleeps on passes the hour
// twice while tone is recorded for real. The three chunks become one M4A of the whole length; no
// chunk is left behind.
TEST_F(ManualRecordingTest, ChunksRotatedOutAreJoinedIntoOneFile)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    // Each chunk runs this long from the moment the test learned it began (the recorder ran, or
    // rotated out the chunk before, which it did a little earlier still) until the test turns the
    // clock or stops. What the sound server holds back moves a chunk's edges by less than the
    // stop may lose, so a lost chunk of this length always leaves the file far too short.
    constexpr double chunkSeconds = 1.2;
    QTemporaryDir temporary;
    support::ScopedEnvironment runtime("XDG_RUNTIME_DIR", temporary.path().toUtf8());
    support::TonePlayer tone(support::microphoneSink, rotationFrequency);
    ASSERT_TRUE(tone.isPlaying());
    setCapture(AudioCaptureMode::microphone);
    const QUuid id = startRecording();
    ASSERT_TRUE(vm->isManualRecording());
    QElapsedTimer chunk = recording;
    const auto recordTheChunk = [&] {
        return support::waitUntil([&] { return chunk.elapsed() >= chunkSeconds * 1000; });
    };
    for (int hour = 1; hour <= 2; ++hour) {
        ASSERT_TRUE(recordTheChunk());
        fixture.clock.advance(3600.5);
        ASSERT_TRUE(support::waitUntil([&] { return vm->manualRecordingChunks().size() == hour; }));
        chunk.start();
        EXPECT_TRUE(vm->manualRecordingChunks().back().contains(QStringLiteral("Recordings/") + uuidText(id)
                                                                 + QStringLiteral("-chunk-")));
    }
    ASSERT_TRUE(recordTheChunk());
    const Span recorded = stopAndSave(false);

    const RecordingEntry* saved = entry(id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, RecordingStatus::ready);
    const QString name = uuidText(id) + QStringLiteral(".m4a");
    EXPECT_EQ(saved->relativeAudioPath, QStringLiteral("Recordings/") + name);
    const auto audio = support::decodeAudioFile(fixture.supportPath(saved->relativeAudioPath.value_or(QString())));
    ASSERT_TRUE(audio);
    expectLength(audio->seconds(), recorded);
    EXPECT_GT(support::bestToneAmplitude(audio->channel(0), audio->sampleRate, rotationFrequency), 0.05);
    EXPECT_NEAR(saved->duration, audio->seconds(), 0.05);
    EXPECT_EQ(recordingsFolder(), QStringList{name});
    EXPECT_TRUE(QDir(temporary.filePath(QStringLiteral("Velmora"))).isEmpty());
    EXPECT_FALSE(vm->isManualRecording());
    EXPECT_FALSE(vm->isStoppingManualRecording());
    EXPECT_TRUE(vm->manualRecordingChunks().isEmpty());
    EXPECT_EQ(vm->statusText(), QStringLiteral("这段录音已保存"));
}

// Chunks listed for the recording and a merge that cannot put its file in place (a directory
// stands there): the entry fails and every chunk stays in "Recordings".
TEST_F(ManualRecordingTest, AFailedJoinKeepsTheChunksAndFailsTheEntry)
{
    const QUuid id = stoppingAfterTwoChunks();
    ASSERT_EQ(vm->manualRecordingChunks().size(), 2);
    const QStringList listed = vm->manualRecordingChunks();
    const QString output = fixture.supportPath(QStringLiteral("Recordings/") + uuidText(id) + QStringLiteral(".m4a"));
    ASSERT_TRUE(QDir().mkpath(output));

    support::awaitTask(live.saveFinishedManualRecording(writeFile(QStringLiteral("last.wav"), toneWav(0.3, 600))));
    const RecordingEntry* failed = entry(id);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, RecordingStatus::failed);
    ASSERT_TRUE(failed->errorMessage);
    EXPECT_FALSE(failed->errorMessage->isEmpty());
    EXPECT_EQ(vm->lastError(), failed->errorMessage);
    for (const QString& chunk : listed) {
        EXPECT_TRUE(QFile::exists(chunk)) << chunk.toStdString();
    }
    // The two rotated chunks and the last file, all kept as chunks of the recording.
    const QStringList kept = QDir(fixture.supportPath(QStringLiteral("Recordings")))
                                 .entryList({uuidText(id) + QStringLiteral("-chunk-*")}, QDir::Files);
    EXPECT_EQ(kept.size(), 3);
    EXPECT_FALSE(logged(QStringLiteral("录音已保存")));
    EXPECT_EQ(vm->activeRecordingID(), std::nullopt);
}

// Chunks joined whose index write the disk refuses: the joined file is there, but every chunk
// stays for the next launch and the status does not say the recording was saved.
TEST_F(ManualRecordingTest, AJoinTheIndexCannotRecordKeepsTheChunksAndSaysSo)
{
    const QUuid id = stoppingAfterTwoChunks();
    vm->recordingsLibrary().waitForPendingWrites();
    support::DiskFlushFaults disk;
    disk.fail(support::DiskFlushFaults::endingWith(QStringLiteral("/recordings.json")));

    support::awaitTask(live.saveFinishedManualRecording(writeFile(QStringLiteral("last.wav"), toneWav(0.3, 600))));
    vm->recordingsLibrary().waitForPendingWrites();
    support::runQueuedCalls();

    const QString name = uuidText(id) + QStringLiteral(".m4a");
    const RecordingEntry* saved = entry(id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->relativeAudioPath, QStringLiteral("Recordings/") + name);
    const QStringList kept = QDir(fixture.supportPath(QStringLiteral("Recordings")))
                                 .entryList({uuidText(id) + QStringLiteral("-chunk-*")}, QDir::Files);
    EXPECT_EQ(kept.size(), 3);
    EXPECT_TRUE(QFile::exists(fixture.supportPath(QStringLiteral("Recordings/") + name)));
    EXPECT_EQ(vm->statusText(), QStringLiteral("这段录音未能保存到历史"));
    ASSERT_TRUE(vm->lastError());
    EXPECT_TRUE(vm->lastError()->startsWith(QStringLiteral("历史记录保存失败"))) << vm->lastError()->toStdString();
}

// The disk fills up while the room is recorded (a file-size limit stands in for it): the recording
// stops at once, what the chunk holds is saved and plays up to the failure, and the user reads
// why; nothing says it was saved whole. (About a second of real sound fills the limit.)
TEST_F(ManualRecordingTest, ARecordingWhoseDiskFillsUpStopsSavesWhatItHoldsAndSaysWhy)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    const QString stoppedEarly = QStringLiteral("录音已提前停止（磁盘空间已满），之前录下的音频已保留。");
    setCapture(AudioCaptureMode::microphone);
    constexpr rlim_t limit = 400'000; // a chunk of 48 kHz float stereo: about a second
    QUuid id;
    {
        const support::FileSizeLimit full(limit);
        id = startRecording();
        ASSERT_TRUE(vm->isManualRecording());
        ASSERT_TRUE(support::waitUntil([&] { return vm->lastError() == stoppedEarly; }))
            << vm->lastError().value_or(QString()).toStdString();
        ASSERT_TRUE(support::waitUntil([&] { return !vm->activeRecordingID(); }));
    }
    EXPECT_FALSE(vm->isManualRecording());
    const RecordingEntry* saved = entry(id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, RecordingStatus::ready);
    EXPECT_EQ(saved->errorMessage, stoppedEarly);
    EXPECT_EQ(vm->statusText(), stoppedEarly);
    EXPECT_EQ(vm->lastError(), stoppedEarly);
    EXPECT_FALSE(logged(QStringLiteral("录音已保存")));
    ASSERT_EQ(support::debugEntries(*vm, QStringLiteral("recording_write_failed")).size(), 1u);
    EXPECT_EQ(support::debugEntries(*vm, QStringLiteral("recording_saved_partially")).size(), 1u);
    // What was written before the disk filled plays, to the last whole frame.
    ASSERT_TRUE(saved->relativeAudioPath);
    const auto sound = support::decodeAudioFile(fixture.supportPath(*saved->relativeAudioPath));
    ASSERT_TRUE(sound);
    EXPECT_NEAR(sound->seconds(), (double(limit) - 58) / (48000 * 2 * 4), 0.01);
    EXPECT_NEAR(saved->duration, sound->seconds(), 0.01);
    // The index on disk says the same, once its deferred save has run.
    fixture.clock.advance(2.5);
    EXPECT_TRUE(support::waitUntil(
        [&] { return fixture.supportFile(QStringLiteral("recordings.json")).contains(stoppedEarly.toUtf8()); }));
}

// Storing an hour-long recording that lies on another file system (a recorder that fell back to
// the memory folder) copies hundreds of megabytes, which the disk takes a second and a half to
// flush: on a worker thread, while the window turns.
TEST_F(ManualRecordingTest, StoringALongRecordingKeepsTheWindowTurning)
{
    QTemporaryDir memory(QStringLiteral("/dev/shm/aurelin-manual-XXXXXX"));
    ASSERT_TRUE(memory.isValid());
    ASSERT_TRUE(QDir().mkpath(fixture.supportFolder()));
    struct stat shm {};
    struct stat disk {};
    ASSERT_EQ(::stat(QFile::encodeName(memory.path()).constData(), &shm), 0);
    ASSERT_EQ(::stat(QFile::encodeName(fixture.supportFolder()).constData(), &disk), 0);
    if (shm.st_dev == disk.st_dev) {
        GTEST_SKIP() << "the memory folder is on the library's file system here";
    }
    const QUuid id = stoppingRecording(1);
    vm->setProcessManualRecordingAfterSaving(false);
    const QString file = memory.filePath(QStringLiteral("vlm-1.wav"));
    {
        auto writer = WavFileWriter::create(file, PcmBufferView::SampleFormat::float32, 2, 48000);
        const QByteArray second(48000 * 8, '\0');
        for (int i = 0; i < 540; ++i) { // nine minutes: about 200 MB
            ASSERT_TRUE(writer->writeBytes(second));
        }
    }

    support::DiskFlushFaults flushes;
    flushes.stall(support::DiskFlushFaults::endingWith(QStringLiteral(".part")), std::chrono::milliseconds(1500));

    support::EventLoopStallMeter meter;
    support::awaitTask(live.saveFinishedManualRecording(file));
    EXPECT_LT(meter.longestStallMs(), support::noticeableStallMs);
    EXPECT_EQ(flushes.held().size(), 1u);
    const RecordingEntry* saved = entry(id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, RecordingStatus::ready);
    EXPECT_EQ(saved->relativeAudioPath, QStringLiteral("Recordings/") + uuidText(id) + QStringLiteral(".wav"));
    EXPECT_EQ(saved->byteSize, 58 + 540 * 48000 * 8);
    EXPECT_NEAR(saved->duration, 540, 0.001);
    EXPECT_EQ(vm->statusText(), QStringLiteral("这段录音已保存"));
    EXPECT_FALSE(QFile::exists(file));
}

} // namespace
