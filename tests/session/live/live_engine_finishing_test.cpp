/*
 * Checks how a live session ends once its connections are closed. stopAndSave() hands the audio
 * chunks to a background merge and then asks for completion. With no tracked task left the
 * recording completes in that same call; otherwise the end of the last task, be it a merge, a
 * translation or a sweep, completes it. The results are read from the view model, the recording's
 * entry, the index file and the chunk files on disk. Index writes run in the background, so a test
 * calls waitForPendingWrites() before it trusts the disk, which indexed() does by itself.
 */
#include "session/passes/passes_fixture.h"

#include "base/completion.h"
#include "records/coach_practice_history.h"
#include "session/live/live_engine.h"
#include "session/library/recordings_library.h"
#include "support/capture_channels.h"
#include "support/disk_flush_faults.h"
#include "support/sound_files.h"
#include "support/test_sound.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using aurelin::testing::sys;
// Samples per second of the generated chunks, and the rate handed to the tone and length checks,
// so the two must stay the same.
constexpr int rate = 48000;
// These texts are compared with the status and the recording's note in full, so a change of
// wording has to be made on both sides.
const QString saved = u"同声传译已保存到历史"_s;
const QString connectionNote = u"同传中途断过连接，这段时间的字幕没有记录。音频是完整的，可以对这条录音重新转写。"_s;
const QString sourceNote = u"原文识别中途停了，这段只有中文译文。音频是完整的，可以对这条录音重新转写补回日文。"_s;
// A failed merge writes this prefix followed by the error's description. A later successful merge
// knows its own stale note and clears it.
const QString unmergedPrefix = u"同传音频尚未合并，分段已保留，下次启动会重试："_s;

class LiveEngineFinishingTest : public PassesTest {
protected:
    LiveEngineFinishingTest()
    {
        // Translations succeed by default. A test that needs a slow or a failing one holds the
        // reply or replaces this responder.
        openAI.setResponder(FakeOpenAIService::Endpoint::responses, [](const FakeHttpServer::Request&) {
            return FakeHttpServer::Response::json(200, FakeOpenAIService::responsesBody({u"译文"_s}, std::pair{3, 2}));
        });
    }

    [[nodiscard]] LiveEngine& engine() const { return vm->live(); }

    // A live session in capture mode whose recording already shows one closed sentence.
    QUuid liveWithOneSentence(AudioCaptureMode captureMode = AudioCaptureMode::systemAudio)
    {
        const QUuid id = startLive();
        // The capture mode is put on the entry before the stop, because it decides whether the
        // merge balances the two sides.
        vm->editRecordings([&](std::vector<RecordingEntry>& list) {
            for (RecordingEntry& entry : list) {
                if (entry.id == id) {
                    entry.captureMode = captureMode;
                }
            }
        });
        live().ingest(u"今日は会議です。"_s, TranscriptSegmenter::DeltaKind::source, sys, now(), std::nullopt);
        // Finalising both shows the sentence in the recording and sends its translation. That
        // translation is a tracked task, so callers run waitForJobs() before the stop unless they
        // want it to hold the completion back.
        engine().finalizeRealtimeSegment(id, sys, BoundaryReason::punctuation);
        return id;
    }

    // The stop's last steps, as its tail runs them once the connections are closed.
    void stopAndSave(const QUuid& id, const std::optional<QStringList>& chunks = std::nullopt)
    {
        // The order matters: finishLiveRecordingIfIdle changes nothing while the session is live
        // or a stop is under way, so both marks must be gone before the last call. The stopping id
        // is set only around the saving step.
        vm->setIsLiveInterpreting(false);
        vm->setStoppingRecordingID(id);
        // Without an explicit list the chunks come from the view model's activeLiveChunkURLs,
        // which this call empties.
        engine().saveLiveAudioBeforeFinishing(id, chunks);
        vm->setStoppingRecordingID(std::nullopt);
        // Completes at once when no task is tracked. With a merge or a translation running it
        // leaves the session as it is, and the end of the last task completes it.
        engine().finishLiveRecordingIfIdle(id);
    }
    // The active recording's id is let go at completion, so its absence is the sign waited for.
    void waitForCompletion() { EXPECT_TRUE(waitUntil([&] { return !vm->activeRecordingID(); })); }

    // A chunk file of the recording in "Recordings", as the live engine stores them.
    [[nodiscard]] QString chunkPath(const QUuid& id, const QString& extension) const
    {
        EXPECT_TRUE(QDir().mkpath(fixture.supportPath(u"Recordings"_s)));
        // A fresh id in each name keeps several chunks of one recording apart.
        return fixture.supportPath(u"Recordings/"_s + uuidText(id) + u"-chunk-"_s + uuidText(QUuid::createUuid())
                                   + u"."_s + extension);
    }
    QString wavChunk(const QUuid& id, const test::Channels& channels)
    {
        const QString path = chunkPath(id, u"wav"_s);
        test::writeWav(path, channels, rate);
        return path;
    }
    QString m4aChunk(const QUuid& id, const test::Channels& channels)
    {
        const QString path = chunkPath(id, u"m4a"_s);
        test::writeM4a(path, channels, rate);
        return path;
    }
    QString garbageChunk(const QUuid& id)
    {
        // A .wav name over 4096 equal bytes: the file exists and has a size but cannot be decoded.
        // QFile closes it when the function returns, so the bytes are written out before the merge
        // reads it.
        const QString path = chunkPath(id, u"wav"_s);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        return path;
    }
    void setNote(const QUuid& id, std::optional<QString> note)
    {
        library().updateRecording(id, false, [&](RecordingEntry& entry) { entry.errorMessage = note; });
    }

    // Only builds the path. The file is there once a merge has produced it, so tests also use this
    // to check that there is none.
    [[nodiscard]] QString mergedPath(const QUuid& id) const
    {
        return fixture.supportPath(u"Recordings/"_s + uuidText(id) + u".m4a"_s);
    }
    // The recording as the index file holds it.
    [[nodiscard]] QJsonObject indexed(const QUuid& id) const
    {
        // Without the wait the file could still hold the state before the last change. A recording
        // that is not in the index gives an empty object, whose fields read as empty values.
        vm->recordingsLibrary().waitForPendingWrites();
        for (const QJsonValue& value : QJsonDocument::fromJson(fixture.supportFile(u"recordings.json"_s)).array()) {
            if (value.toObject().value(u"id").toString() == uuidText(id)) {
                return value.toObject();
            }
        }
        return {};
    }
    [[nodiscard]] static bool exists(const QString& path) { return QFile::exists(path); }
};

// Tracked work (a translation, the merge) holds the completion back; the end of the last
// task completes the recording.
TEST_F(LiveEngineFinishingTest, TheRecordingCompletesWhenItsLastTaskEnds)
{
    const QUuid id = startLive();
    // The hold is in place before the finalisation sends its request, so the translation is still
    // running when the session stops.
    holdReply(u"今天开会。"_s);
    live().ingest(u"今日は会議です。"_s, TranscriptSegmenter::DeltaKind::source, sys, now(), std::nullopt);
    engine().finalizeRealtimeSegment(id, sys, BoundaryReason::punctuation);
    ASSERT_EQ(vm->processingTasks().size(), 1);
    vm->setActiveLiveChunkURLs(QStringList{wavChunk(id, {test::sine(600, 0.3, rate, 0.5)})});
    // A status that differs from the final one, so that the moment of completion can be seen in
    // it.
    vm->setStatusText(u"正在处理最后几段"_s);

    stopAndSave(id);
    EXPECT_TRUE(vm->activeLiveChunkURLs().isEmpty());
    EXPECT_EQ(vm->processingTasks().size(), 2) << "the translation and the merge";
    EXPECT_EQ(recording(id).status, RecordingStatus::complete) << "set before the merge";

    // The merge ends first and the held translation remains, which shows that the end of a task
    // alone does not complete the recording: it has to be the last one.
    ASSERT_TRUE(waitUntil([&] { return !debugTitled(u"同传音频已合并"_s).empty(); }));
    EXPECT_EQ(vm->activeRecordingID(), id) << "the translation still runs";
    EXPECT_EQ(vm->statusText(), u"正在处理最后几段"_s);

    // Waits until the request has arrived, so that there is a held reply to release.
    ASSERT_TRUE(openAI.http().waitForRequests(1));
    openAI.http().release();
    waitForCompletion();
    EXPECT_TRUE(vm->processingTasks().isEmpty());
    EXPECT_EQ(vm->statusText(), saved);
    EXPECT_EQ(recording(id).status, RecordingStatus::complete);
    EXPECT_EQ(recording(id).segments.front().translatedText, u"今天开会。"_s);
    EXPECT_FALSE(vm->activeRecordingStartedAt());
    EXPECT_TRUE(live().log().events.isEmpty()) << "the realtime state is reset";
    EXPECT_TRUE(debugEntries(*vm, u"translation_sweep"_s).empty()) << "nothing left untranslated";
}

// Without chunks nothing is merged and the stop's own call completes the recording.
TEST_F(LiveEngineFinishingTest, WithoutChunksTheStopsOwnCallCompletes)
{
    const QUuid id = liveWithOneSentence();
    // Relies on the recording just started being the last in the list.
    vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.back().titleIsAuto = true; });
    // The translation has to be over before the stop. Were it still running, the stop's call would
    // not complete the recording and the checks right below it would fail.
    waitForJobs();
    fixture.clock.advance(42);
    stopAndSave(id);

    EXPECT_FALSE(vm->activeRecordingID());
    EXPECT_EQ(vm->statusText(), saved);
    EXPECT_TRUE(debugTitled(u"同传音频已合并"_s).empty());
    // No audio was merged, so the length comes from the clock, which moved 42 seconds.
    EXPECT_GE(recording(id).duration, 42.0);
    EXPECT_FALSE(indexed(id).isEmpty()) << "the index is written";
    EXPECT_TRUE(vm->titledRecordingIDs().contains(id)) << "named from its transcript";
}

// Each failing check ends the call without a change.
TEST_F(LiveEngineFinishingTest, CallsThatFindTheRecordingNotFinishableChangeNothing)
{
    // arrange brings about the one condition that forbids the completion; forOtherID makes the
    // call itself name another recording.
    struct Case {
        const char* name;
        std::function<void(TranslatorViewModel&, const QUuid& id)> arrange;
        bool forOtherID = false;
    };
    const std::vector<Case> cases{
        {"the stop is still running", [](TranslatorViewModel& vm, const QUuid& id) { vm.setStoppingRecordingID(id); }},
        {"a pause", [](TranslatorViewModel& vm, const QUuid&) { vm.setIsLiveInterpreting(true); }},
        {"another recording is active",
         [](TranslatorViewModel& vm, const QUuid&) { vm.setActiveRecordingID(QUuid::createUuid()); }},
        {"a call for another id", [](TranslatorViewModel&, const QUuid&) {}, true},
        {"a push-to-talk practice", [](TranslatorViewModel& vm, const QUuid&) { vm.setIsCoachSession(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        live().reset();
        const QUuid id = liveWithOneSentence();
        waitForJobs();
        // Apart from what arrange adds, the session is now ready to finish, so each case tests its
        // own condition alone. The outage flag would be cleared and the status replaced by a
        // completion, which makes both good witnesses.
        vm->setIsLiveInterpreting(false);
        vm->setHadCaptionOutage(true);
        vm->setStatusText(u"同声传译已停止"_s);
        c.arrange(*vm, id);
        // Read after arrange, since one of the cases changes the active recording itself.
        const auto active = vm->activeRecordingID();
        const RecordingEntry before = recording(id);

        engine().finishLiveRecordingIfIdle(c.forOtherID ? QUuid::createUuid() : id);

        EXPECT_EQ(vm->activeRecordingID(), active);
        EXPECT_EQ(vm->statusText(), u"同声传译已停止"_s);
        EXPECT_TRUE(vm->hadCaptionOutage());
        EXPECT_EQ(recording(id), before);
        EXPECT_FALSE(live().log().events.isEmpty());
        EXPECT_TRUE(vm->sweptRecordings().isEmpty());
        EXPECT_TRUE(vm->titledRecordingIDs().isEmpty());
        // Lifts the blocks again so that they do not reach the next case. The live flag is set
        // anew in each round.
        vm->setStoppingRecordingID(std::nullopt);
        vm->setActiveRecordingID(std::nullopt);
        vm->setIsCoachSession(false);
    }
}

// The chunks become one M4A file named by the recording, which the entry and the index point
// at with its size and length; then the chunks go, and a stale merge note with them.
TEST_F(LiveEngineFinishingTest, TheChunksBecomeTheRecordingsOneFile)
{
    struct Case {
        std::optional<QString> note;
        std::optional<QString> after;
    };
    // The first two notes say that audio still waits to be merged, which a successful merge makes
    // untrue, so they go. The third is about something else and stays.
    const std::vector<Case> cases{
        {u"上次会话没有正常结束，已从恢复日志补回。"_s, std::nullopt},
        {unmergedPrefix + u"音频分段没有有效音轨。"_s, std::nullopt},
        {u"转写失败：网络中断"_s, u"转写失败：网络中断"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note->toStdString());
        live().reset();
        const QUuid id = liveWithOneSentence();
        waitForJobs();
        setNote(id, c.note);
        // A mono WAV of 0.4 s and a stereo M4A of 0.6 s: the chunks may differ in format and
        // channels, and the result should have 2 channels and last 0.4 + 0.6 = 1.0 s.
        const QStringList chunks{wavChunk(id, {test::sine(600, 0.3, rate, 0.4)}),
                                 m4aChunk(id, {test::sine(900, 0.3, rate, 0.6), test::sine(900, 0.3, rate, 0.6)})};
        vm->setActiveLiveChunkURLs(chunks);
        // 10 seconds on the clock against 1.0 s of audio, so the duration shows whether it was
        // taken from the session or from the merged file.
        fixture.clock.advance(10);

        stopAndSave(id);
        EXPECT_EQ(recording(id).duration, 10.0) << "the session's length until the merge is done";
        waitForCompletion();

        const auto audio = decodeAudioFile(mergedPath(id));
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->channels, 2);
        // The length is checked with a tolerance because AAC stores audio in blocks of fixed size,
        // so the frame count need not match exactly.
        EXPECT_TRUE(test::hasAacLength(audio->frames(), rate, 1.0));
        const RecordingEntry& entry = recording(id);
        EXPECT_EQ(entry.relativeAudioPath, u"Recordings/"_s + uuidText(id) + u".m4a"_s);
        EXPECT_EQ(entry.byteSize, QFileInfo(mergedPath(id)).size());
        EXPECT_NEAR(entry.duration, 1.0, 0.03);
        EXPECT_EQ(entry.errorMessage, c.after);
        EXPECT_EQ(entry.status, RecordingStatus::complete);
        const QJsonObject stored = indexed(id);
        EXPECT_EQ(stored.value(u"relativeAudioPath").toString(), *entry.relativeAudioPath);
        EXPECT_EQ(stored.value(u"byteSize").toInteger(), entry.byteSize);
        EXPECT_NEAR(stored.value(u"duration").toDouble(), 1.0, 0.03);
        for (const QString& chunk : chunks) {
            EXPECT_FALSE(exists(chunk));
        }
        const auto merged = debugTitled(u"同传音频已合并"_s);
        // Entries of the earlier cases are still in the list. The newest comes first, so front()
        // belongs to this recording, as its file name confirms.
        ASSERT_FALSE(merged.empty());
        EXPECT_EQ(merged.front().details, u"file: "_s + uuidText(id) + u".m4a"_s);
        EXPECT_EQ(merged.front().level, DebugEvent::Level::success);
        EXPECT_EQ(merged.front().category, DebugEvent::Category::audio);
    }
}

// A transcription of a chunk that has not read its file yet (a loaded machine, a slow service)
// when the merge is done keeps the chunk until it has ended; the chunks go after it.
QCoro::Task<> heldReading(std::shared_ptr<Completion> released)
{
    // The pointer is taken by value, so the coroutine keeps the completion alive for as long as it
    // is suspended.
    co_await *released;
}

TEST_F(LiveEngineFinishingTest, AChunkBeingTranscribedStaysUntilItsTranscriptionHasEnded)
{
    const QUuid id = liveWithOneSentence();
    waitForJobs();
    const QStringList chunks{wavChunk(id, {test::sine(600, 0.3, rate, 0.4)}),
                             wavChunk(id, {test::sine(600, 0.3, rate, 0.4)})};
    const auto released = std::make_shared<Completion>();
    // Stands in for a transcription that still needs the chunks. It ignores its cancel token and
    // ends only when released is completed.
    const TaskRef reading = startTask([released](CancelToken) { return heldReading(released); });
    // Starts the merge directly, with the tasks it has to wait for, instead of going through the
    // stop.
    const TaskRef merge = vm->recordingsLibrary().startLiveAudioMerge(chunks, id, {reading});

    ASSERT_TRUE(waitUntil([&] { return !debugTitled(u"同传分段等转写读完"_s).empty(); }));
    // Only the last steps wait for the reading: the merged file is already written, while the
    // chunks stay and the entry does not point at the new file yet.
    EXPECT_TRUE(exists(mergedPath(id)));
    vm->recordingsLibrary().waitForPendingWrites();
    for (const QString& chunk : chunks) {
        EXPECT_TRUE(exists(chunk)) << chunk.toStdString();
    }
    EXPECT_EQ(recording(id).relativeAudioPath, std::nullopt);

    released->succeed();
    ASSERT_TRUE(waitUntil([&] { return merge.isFinished(); }));
    // The chunks are removed late in the process, so the pending writes are let through before
    // their absence is checked.
    vm->recordingsLibrary().waitForPendingWrites();
    EXPECT_EQ(recording(id).relativeAudioPath, u"Recordings/"_s + uuidText(id) + u".m4a"_s);
    for (const QString& chunk : chunks) {
        EXPECT_FALSE(exists(chunk)) << chunk.toStdString();
    }
}

// The same through the engine's own wiring: a chunk the chunked engine is still transcribing
// when the session stops stays for that transcription, and goes once it has ended and the merged
// audio holds it.
TEST_F(LiveEngineFinishingTest, AChunkTheChunkedEngineStillTranscribesStaysForItsMerge)
{
    const QUuid id = liveWithOneSentence();
    vm->setActiveLiveEngine(LiveInterpretationEngine::chunkedFallback);
    waitForJobs();
    FakeHttpServer::Response held =
        FakeHttpServer::Response::json(200, QJsonDocument(QJsonObject{{u"text"_s, u"会議です。"_s}}).toJson());
    // The server keeps this request unanswered until release(), so the chunk's transcription is
    // still running when the session stops.
    held.hold = true;
    openAI.enqueue(FakeOpenAIService::Endpoint::transcriptions, held);
    const QString recorded = fixture.supportPath(u"recorded.wav"_s);
    test::writeWav(recorded, {test::sine(600, 0.3, rate, 0.6)}, rate);
    engine().processLiveChunk(recorded);
    ASSERT_EQ(vm->activeLiveChunkURLs().size(), 1);
    // The chunk's path is taken from the view model, as the merge will get it, and not assumed to
    // be that of the recorded file.
    const QString chunk = vm->activeLiveChunkURLs().front();
    // The stop must come after the request has reached the server; otherwise the test would not
    // show a transcription under way.
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 1; }));

    stopAndSave(id);
    // The merge either waits for the transcription or, without it, is done.
    ASSERT_TRUE(waitUntil([&] {
        // Either outcome ends the wait, so a merge that did not wait is reported by the next check
        // and not by a timeout here.
        return !debugTitled(u"同传分段等转写读完"_s).empty() || recording(id).relativeAudioPath.has_value();
    }));
    EXPECT_EQ(debugTitled(u"同传分段等转写读完"_s).size(), 1u);
    vm->recordingsLibrary().waitForPendingWrites();
    EXPECT_TRUE(exists(chunk));
    EXPECT_EQ(recording(id).relativeAudioPath, std::nullopt);

    openAI.http().release();
    ASSERT_TRUE(waitUntil([&] { return recording(id).relativeAudioPath.has_value(); }));
    vm->recordingsLibrary().waitForPendingWrites();
    EXPECT_EQ(recording(id).relativeAudioPath, u"Recordings/"_s + uuidText(id) + u".m4a"_s);
    // The entry can point at the merged file a little before the chunk is removed, so the removal
    // is waited for separately.
    EXPECT_TRUE(waitUntil([&] { return !exists(chunk); }));
}

// One two-channel chunk is taken as it is, unless the recording captured both sides mixed:
// then its sides (one tone each) are brought to about one level.
TEST_F(LiveEngineFinishingTest, OnlyAMixedRecordingIsBalanced)
{
    // Compares the two tones within one channel, so the result does not depend on the overall
    // level. A file that cannot be decoded fails the test and gives no samples, which avoids
    // reading through an empty result.
    const auto loudness = [](const QString& path, int channel) {
        const auto audio = decodeAudioFile(path);
        EXPECT_TRUE(audio);
        const std::vector<float> samples = audio ? audio->channel(channel) : std::vector<float>{};
        return toneAmplitude(samples, rate, 600) / toneAmplitude(samples, rate, 1500);
    };
    for (const AudioCaptureMode mode : {AudioCaptureMode::microphone, AudioCaptureMode::mixed}) {
        SCOPED_TRACE(toRaw(mode).toStdString());
        live().reset();
        const QUuid id = liveWithOneSentence(mode);
        waitForJobs();
        // The computer's side loud on the left, the room's quiet on the right.
        const QString chunk = wavChunk(id, {test::sine(600, 0.4, rate, 2.0), test::sine(1500, 0.04, rate, 2.0)});
        // The bytes are kept now because the chunk is gone after the merge.
        const QByteArray bytes = [&] {
            QFile file(chunk);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        // Confirms that the left tone really has the amplitude of about 0.4 the file was written
        // with, so the ratio measured later says something about the merge.
        ASSERT_NEAR(toneAmplitude(decodeAudioFile(chunk)->channel(0), rate, 600) / 0.4, 1.0, 0.05);

        stopAndSave(id, QStringList{chunk});
        waitForCompletion();

        if (mode == AudioCaptureMode::mixed) {
            // The tones start at 0.4 and 0.04, ten to one and on separate channels. A ratio
            // between 0.5 and 2 in the left channel means that both sides are in it and that the
            // quiet one was raised against the loud one.
            const double ratio = loudness(mergedPath(id), 0);
            EXPECT_GT(ratio, 0.5);
            EXPECT_LT(ratio, 2.0);
        } else {
            // A single chunk that needs no balancing is taken over byte for byte. The file carries
            // the .m4a name although it still holds the WAV data.
            EXPECT_EQ(fixture.supportFile(u"Recordings/"_s + uuidText(id) + u".m4a"_s), bytes);
        }
    }
}

// A chunk that cannot be read fails the merge: every chunk stays, the recording says why and
// still completes. An outage note written at completion takes the merge note's place.
TEST_F(LiveEngineFinishingTest, AFailedMergeKeepsTheChunksAndLeavesANote)
{
    for (const bool outage : {false, true}) {
        SCOPED_TRACE(outage ? "with an outage" : "without");
        live().reset();
        const QUuid id = liveWithOneSentence();
        waitForJobs();
        // The damaged chunk lies between two good ones, so the check covers chunks before and
        // after the failure.
        const QStringList chunks{wavChunk(id, {test::sine(600, 0.3, rate, 0.5)}), garbageChunk(id),
                                 wavChunk(id, {test::sine(600, 0.3, rate, 0.5)})};
        vm->setActiveLiveChunkURLs(chunks);
        vm->setHadCaptionOutage(outage);
        vm->setHadSourceStreamOutage(outage);

        stopAndSave(id);
        waitForCompletion();

        for (const QString& chunk : chunks) {
            EXPECT_TRUE(exists(chunk));
        }
        EXPECT_FALSE(exists(mergedPath(id)));
        const auto failures = debugEntries(*vm, u"live_audio_merge_failed"_s);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures.front().level, DebugEvent::Level::error);
        EXPECT_EQ(failures.front().category, DebugEvent::Category::audio);
        EXPECT_EQ(failures.front().title, u"同传音频合并失败，分段已保留"_s);
        // The first line of the details is the description for the user, the same text that goes
        // into the note. What follows is for the log only.
        const QString description = failures.front().details.section(u'\n', 0, 0);
        // The damaged chunk by name and the cause in Chinese; its path and FFmpeg's words only in the log.
        EXPECT_EQ(description, u"未能读取文件“"_s + QFileInfo(chunks[1]).fileName() + u"”，因为文件已损坏。"_s);
        EXPECT_TRUE(failures.front().details.contains(chunks[1])) << "the path and the decoder's own words for the log";
        // With an outage the connection note replaces the merge note. The chunks are kept all the
        // same, and the failure remains in the debug log.
        EXPECT_EQ(recording(id).errorMessage, outage ? connectionNote : unmergedPrefix + description);
        EXPECT_EQ(recording(id).status, RecordingStatus::complete);
        EXPECT_EQ(vm->statusText(), saved);
        EXPECT_FALSE(vm->hadCaptionOutage());
        EXPECT_FALSE(vm->hadSourceStreamOutage());
        // Clears the entries so that the next round can again expect exactly one failure.
        vm->clearDebugEvents();
    }
}

// When the index cannot take the finished session, the chunks stay for the next launch and the
// status does not say the session was saved.
TEST_F(LiveEngineFinishingTest, AMergeTheIndexCannotRecordKeepsTheChunks)
{
    enum class Way { folderInTheWay, dataRefused, writesBlocked };
    const std::pair<const char*, Way> ways[] = {
        {"a folder where the index goes", Way::folderInTheWay},
        {"the disk refuses the index's data", Way::dataRefused},
        {"index writes blocked for the run", Way::writesBlocked},
    };
    const QString index = fixture.supportPath(u"recordings.json"_s);
    for (const auto& [name, way] : ways) {
        SCOPED_TRACE(name);
        live().reset();
        const QUuid id = liveWithOneSentence();
        waitForJobs();
        // Lets earlier index writes and queued calls finish, so that what is checked later comes
        // from the stop and not from the set-up.
        vm->recordingsLibrary().waitForPendingWrites();
        runQueuedCalls();
        DiskFlushFaults disk;
        switch (way) {
        case Way::folderInTheWay:
            // A folder cannot be made where a file of that name exists, so the index file goes
            // first. With the folder in place the index cannot be written at that path.
            QFile::remove(index);
            ASSERT_TRUE(QDir().mkpath(index));
            break;
        case Way::dataRefused:
            disk.fail(DiskFlushFaults::endingWith(u"/recordings.json"_s));
            break;
        case Way::writesBlocked:
            vm->recordingsLibrary().setIndexWritesBlocked(true);
            break;
        }
        const QStringList chunks{wavChunk(id, {test::sine(600, 0.3, rate, 0.5)}),
                                 wavChunk(id, {test::sine(600, 0.3, rate, 0.5)})};

        stopAndSave(id, chunks);
        waitForCompletion();
        vm->recordingsLibrary().waitForPendingWrites();
        runQueuedCalls();

        // The merge itself succeeded and only its record is missing, so the merged file and the
        // chunks exist side by side. Removing the chunks here would leave audio that the index on
        // disk does not know about.
        EXPECT_TRUE(exists(mergedPath(id)));
        for (const QString& chunk : chunks) {
            EXPECT_TRUE(exists(chunk));
        }
        EXPECT_EQ(vm->statusText(), u"同声传译未能保存到历史"_s);
        // Clears the way for the next case. Where the path is not a folder this removes nothing.
        QDir(index).removeRecursively();
        vm->recordingsLibrary().setIndexWritesBlocked(false);
    }
}

// The outage notes and the final status.
TEST_F(LiveEngineFinishingTest, OutageNotesAndTheFinalStatus)
{
    // rows says whether the session has a sentence. Without one the recording ends as ready
    // instead of complete.
    struct Case {
        const char* name;
        bool caption;
        bool source;
        bool rows;
        std::optional<QString> note;
        RecordingStatus status;
    };
    // With both outages the connection note wins over the source note. With neither, the note that
    // was there before stays.
    const std::vector<Case> cases{
        {"both outages", true, true, true, connectionNote, RecordingStatus::complete},
        {"the source stream only", false, true, true, sourceNote, RecordingStatus::complete},
        {"none, no rows", false, false, false, u"之前的说明"_s, RecordingStatus::ready},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        live().reset();
        const QUuid id = c.rows ? liveWithOneSentence() : startLive();
        waitForJobs();
        // An older note in every case shows that an outage note replaces it and that a completion
        // without an outage leaves it alone.
        setNote(id, u"之前的说明"_s);
        vm->setHadCaptionOutage(c.caption);
        vm->setHadSourceStreamOutage(c.source);

        stopAndSave(id);

        EXPECT_FALSE(vm->activeRecordingID());
        EXPECT_EQ(recording(id).errorMessage, c.note);
        EXPECT_EQ(recording(id).status, c.status);
        EXPECT_EQ(indexed(id).value(u"errorMessage").toString(), *c.note);
        // The flags belong to the finished session. If they stayed set, the next recording would
        // get a note about an outage it never had.
        EXPECT_FALSE(vm->hadCaptionOutage());
        EXPECT_FALSE(vm->hadSourceStreamOutage());
    }
}

// A coach-labelled recording leaves the next practice with an empty topic and material, which
// the practice history keeps; the settings are not saved for it.
TEST_F(LiveEngineFinishingTest, ACoachRecordingPreparesTheNextPractice)
{
    vm->editSettings([](TranslatorSettings& settings) {
        settings.coach.topic = u"自我介绍"_s;
        settings.coach.material = u"はじめまして。"_s;
        settings.coach.scene = CoachSetup::Scene::interview;
    });
    const QUuid id = liveWithOneSentence();
    vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.back().mode = SessionLabel::coach; });
    waitForJobs();
    // Counted from here on, so the edits of the set-up do not matter. Topic and material have to
    // be emptied in a single change.
    int settingsChanges = 0;
    vm->observe(TranslatorViewModel::Field::settings, vm.get(), [&] { ++settingsChanges; });

    stopAndSave(id);

    EXPECT_EQ(settingsChanges, 1);
    EXPECT_TRUE(vm->settings().coach.topic.isEmpty());
    EXPECT_TRUE(vm->settings().coach.material.isEmpty());
    EXPECT_EQ(vm->settings().coach.scene, CoachSetup::Scene::interview);
    // Reads the stored defaults afresh, so the check covers what was written and not what the view
    // model holds in memory.
    const CoachPracticeHistory stored = CoachPracticeHistory::loadFromDefaults(fixture.temp.reopenDefaults());
    EXPECT_EQ(stored.topics, QStringList{u"自我介绍"_s});
    EXPECT_EQ(stored.materials, QStringList{u"はじめまして。"_s});
    // The scene was changed in memory above, so its key would appear in the defaults if the
    // settings had been saved along with the history.
    EXPECT_FALSE(fixture.temp.reopenDefaults().contains(u"coach_scene"_s)) << "no settings save";
}

// A recording deleted while it finished: nothing to update, yet the session is let go.
TEST_F(LiveEngineFinishingTest, ARecordingDeletedMeanwhileStillLetsTheSessionGo)
{
    const QUuid id = liveWithOneSentence();
    waitForJobs();
    // Removes the entry while the session is still active, so the stop finds no recording for its
    // id.
    vm->setRecordings(std::vector<RecordingEntry>{});
    // There is no entry left to take an outage note, yet the flag has to be cleared.
    vm->setHadCaptionOutage(true);

    stopAndSave(id);

    EXPECT_FALSE(vm->activeRecordingID());
    EXPECT_TRUE(live().log().events.isEmpty());
    EXPECT_FALSE(vm->hadCaptionOutage());
    EXPECT_EQ(vm->statusText(), saved);
    vm->recordingsLibrary().waitForPendingWrites();
    EXPECT_EQ(QJsonDocument::fromJson(fixture.supportFile(u"recordings.json"_s)).array().size(), 0);
    // A missing or unreadable file would also parse to an array of size 0, so this check is what
    // shows that the empty list was written.
    EXPECT_TRUE(exists(fixture.supportPath(u"recordings.json"_s)));
}

// The last sweep sends what is still untranslated once; its tasks hold the completion back and
// the completion after them does not sweep again, even when they failed.
TEST_F(LiveEngineFinishingTest, TheSweepRunsOncePerRecording)
{
    const QUuid id = startLive();
    (void)say(sys, u"今日は会議です。"_s); // closed, never dispatched
    fixture.clock.advance(1);                // past a repair's grace
    // Takes away the fixture's standing success reply, so the queued errors answer instead.
    openAI.setResponder(FakeOpenAIService::Endpoint::responses, {});
    // Two errors are queued although one request is expected. A second sweep would get its own
    // answer and show in the request count.
    openAI.replyError(FakeOpenAIService::Endpoint::responses, 500, u"overloaded"_s);
    openAI.replyError(FakeOpenAIService::Endpoint::responses, 500, u"overloaded"_s);

    stopAndSave(id);
    // The stop's call started the sweep instead of completing, so the recording is still active
    // and the sweep's one task is tracked.
    EXPECT_EQ(vm->activeRecordingID(), id);
    EXPECT_EQ(vm->processingTasks().size(), 1);
    EXPECT_EQ(debugEntries(*vm, u"translation_sweep"_s).size(), 1u);

    waitForCompletion();
    // The failed translation leaves the sentence untranslated, yet neither a new request nor a new
    // sweep entry follows. Sweeping again on each completion would keep a recording from finishing
    // while the service is down.
    EXPECT_EQ(openAI.requests().size(), 1u);
    EXPECT_EQ(debugEntries(*vm, u"translation_sweep"_s).size(), 1u);
    EXPECT_EQ(vm->statusText(), saved);
}

} // namespace
