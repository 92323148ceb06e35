// Push-to-talk practice: the talk button records the microphone of a sound server of the test's
// own into a clip, the OpenAI fake transcribes it and answers as the teacher, and the clip never
// outlives its turn in the private temporary folder.

#include "session/coach/coach_fixture.h"
#include "session/library/recordings_library.h"

#include "audio/capture/audio_chunk_recorder.h"
#include "base/scratch_space.h"
#include "records/coach_speech_player.h"
#include "support/audio_length.h"
#include "support/await_task.h"
#include "support/clock_pump.h"
#include "support/flush_tripwire.h"
#include "support/private_sound_server.h"
#include "support/scoped_environment.h"
#include "support/speech_clips.h"
#include "support/test_sound.h"

#include "base/uuid_text.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <span>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using Field = TranslatorViewModel::Field;

namespace {

// The heading the learner's words follow in the teacher's request. Tests append the heard text and
// a blank line to it, so a match proves both where the transcript stands and that nothing
// surrounds it.
const QString learnerHeading = QStringLiteral("\n我刚才说的（识别结果）：\n");

// Each test drives the view model through the same two buttons a learner has: toggleSession() for
// the practice and toggleCoachUtterance() for a clip. A usual turn is startPractice(),
// pressToSpeak(), pressToEnd(); results are then read from the cards, the stored recording, the
// debug log, the fake service's requests and the scratch folder. Tests that need the teacher to
// stay busy queue a held answer first and end the clip themselves.
class CoachClipTest : public CoachTest {
protected:
    // The order matters: the sound server is created with the runtime folder already in the
    // environment, and its address is known only once it runs. The view model already exists by
    // then, made by the base fixture, which works because the address is needed only when a clip
    // starts.
    CoachClipTest()
    {
        if (runtime.isValid()) {
            runtimeDir = std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        }
        sound = std::make_unique<PrivateSoundServer>(PrivateSoundServer::TestLayout{});
        // Without a running server PULSE_SERVER keeps its value and address stays null; SetUp()
        // then skips the test before its body could record anything.
        if (sound->isRunning()) {
            address = std::make_unique<ScopedEnvironment>("PULSE_SERVER", sound->address());
        }
        pushToTalk();
    }
    ~CoachClipTest() override
    {
        // Whatever a failed check left running stops before the sound server goes.
        if (vm && vm->microphoneRecorder().isRunning()) {
            (void)awaitTask(vm->microphoneRecorder().stop(false));
        }
    }

    // The skip sits here because GTEST_SKIP returns from the function with an expression, which a
    // constructor cannot do. Skipping in SetUp() also keeps the test body from running.
    void SetUp() override
    {
        if (!sound->isRunning()) {
            GTEST_SKIP() << "cannot start a sound server of its own (pulseaudio) here";
        }
    }

    // The push-to-talk setup, without readings or voice unless a test asks for them.
    void pushToTalk()
    {
        // Manual mode lets the talk button alone decide where a clip begins and ends. With voice
        // and readings off, a turn needs just one transcription and one teacher answer from the
        // fake.
        vm->setMode(AppMode::coach);
        vm->editSettings([](TranslatorSettings& settings) {
            settings.coach.mode = CoachSetup::Mode::manual;
            settings.coach.speaksAloud = false;
            settings.coach.wantsReadings = false;
        });
    }
    // A fresh view model for the next case of a table.
    void fresh()
    {
        // The setup has to follow the new view model, since pushToTalk() acts on whatever vm
        // points to now. The recorded bodies and queued replies are emptied so that a case counts
        // its requests from zero and cannot receive an answer left over from the case before.
        remakeViewModel();
        pushToTalk();
        teacherBodies.clear();
        teacherReplies.clear();
        otherBodies.clear();
        otherReplies.clear();
    }

    // The session button starts a practice; gives its recording.
    QUuid startPractice()
    {
        // The checks are EXPECT, not ASSERT, because a fatal assertion cannot leave a function
        // that returns a value. If no practice started, the caller gets a null id and its own
        // checks fail on that.
        vm->toggleSession();
        EXPECT_TRUE(vm->isCoachSession());
        EXPECT_EQ(vm->coachTurn(), CoachTurn::ready);
        return vm->activeRecordingID().value_or(QUuid());
    }
    // The replay record keeps states only for recordings labelled as coach practice.
    void labelAsCoach(const QUuid& id)
    {
        library().updateRecording(id, false, [](RecordingEntry& entry) { entry.mode = SessionLabel::coach; });
    }
    // A press that starts a clip, once the microphone captures.
    void pressToSpeak()
    {
        // The first wait covers the microphone's start, which finishes some time after the press.
        // A failed ASSERT leaves only this helper, so the calling test still runs on.
        vm->toggleCoachUtterance();
        ASSERT_TRUE(waitUntil([&] { return vm->coachTurn() == CoachTurn::listening; }));
        // The service refuses a clip under a tenth of a second: the turn is held until the clip
        // on disk holds more, however late a loaded machine hands the sound over.
        ASSERT_TRUE(waitUntil([&] { return clipHoldsSound(); }, 30000));
    }
    // Judged on the one clip file there is: while a rotation has both chunks on disk, the one
    // rotated out is full but is not what the stop returns.
    [[nodiscard]] bool clipHoldsSound() const
    {
        const QStringList files = clipFiles();
        if (files.size() != 1) {
            return false;
        }
        // Each look reads the whole file again while the recorder is still writing to it. A file
        // that has gone since the listing, or whose length cannot be told yet, counts as not
        // ready, and the next look tries again.
        QFile file(files.front());
        if (!file.open(QIODevice::ReadOnly)) {
            return false;
        }
        const std::optional<double> seconds = audioSeconds(file.readAll(), QFileInfo(files.front()).suffix());
        // The margin lies above the service's limit on purpose: a clip of 0.12 seconds would be
        // accepted there but still counts as too short here.
        return seconds && *seconds >= 0.15;
    }
    // A press that ends the clip; returns once the turn is back or the teacher is asked.
    void pressToEnd()
    {
        // The length is checked again although pressToSpeak() did so, because a rotation in
        // between leaves a new chunk that may hold almost nothing yet.
        EXPECT_TRUE(waitUntil([&] { return clipHoldsSound(); }, 30000));
        vm->toggleCoachUtterance();
        // The turn changes within the press itself, so this is checked without waiting.
        EXPECT_EQ(vm->coachTurn(), CoachTurn::thinking);
        // Ready comes back after a filed card and after a failure alike, so the caller must look
        // at the cards or the log to tell which. While a teacher answer is held the turn stays
        // thinking and this wait would run out; tests that hold one press the button directly
        // instead.
        EXPECT_TRUE(waitUntil([&] { return vm->coachTurn() == CoachTurn::ready; }));
    }

    // The clip files and chunks in the view model's scratch folder on disk (a practice's in its
    // capture folder).
    [[nodiscard]] QStringList clipFiles() const
    {
        // An empty name means no folder is held, and the list is then empty without any search.
        // Tests read an empty list as every clip deleted.
        const QString& folder = vm->scratch().heldFolder();
        QStringList found;
        if (!folder.isEmpty()) {
            QDirIterator files(folder, {QStringLiteral("vlm-*")}, QDir::Files, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                found << files.next();
            }
        }
        return found;
    }
    [[nodiscard]] std::vector<FakeHttpServer::Request> transcriptionRequests() const
    {
        std::vector<FakeHttpServer::Request> found;
        for (const FakeHttpServer::Request& request : openAI.requests()) {
            if (request.path() == "/v1/audio/transcriptions") {
                found.push_back(request);
            }
        }
        return found;
    }
    [[nodiscard]] std::vector<DebugEvent> logged(const QString& title) const { return debugEntriesTitled(*vm, title); }
    [[nodiscard]] std::vector<RecordingReplayPerformance::State> replayStates(const QUuid& id) const
    {
        // A recording without an entry gives an empty list instead of failing, which is what the
        // failure table expects for turns that never reached the teacher.
        const auto found = vm->replayPerformances().find(id);
        return found == vm->replayPerformances().end() ? std::vector<RecordingReplayPerformance::State>{}
                                                        : found->second.states;
    }
    // A held teacher answer, released by the test.
    void holdTeacher(const QString& answerJSON = QStringLiteral(R"({"answer":"「はい」でいいよ。"})"))
    {
        // The reply is queued behind those already in teacherReplies and stays held until
        // openAI.http().release(). The request itself arrives as usual, so
        // waitForTeacherRequests() can see it while the turn is still thinking.
        FakeHttpServer::Response held = teacherReply(answerJSON);
        held.hold = true;
        teacherReplies.push_back(held);
    }
    void waitForTeacherRequests(size_t count)
    {
        // teacherBodies grows over the whole test, so count is a total since the last fresh(), not
        // a number of new requests.
        ASSERT_TRUE(waitUntil([&] { return teacherBodies.size() >= count; }));
    }

    // Members are destroyed in reverse order: the server address, the server, the runtime
    // variable, and the folder last. Reordering them would remove the folder while the server may
    // still use it.
    QTemporaryDir runtime;
    std::unique_ptr<ScopedEnvironment> runtimeDir;
    std::unique_ptr<PrivateSoundServer> sound;
    std::unique_ptr<ScopedEnvironment> address;
};

TEST_F(CoachClipTest, ASpokenTurnIsRecordedTranscribedAndFiledAsACard)
{
    // Checked in the body because only this test needs a synthesized voice; the others make do
    // with the sound server alone.
    if (!canSpeak()) {
        GTEST_SKIP() << "espeak-ng is not installed here";
    }
    const std::optional<SpeechClip> clip =
        speakClip(runtime.path(), QStringLiteral("learner"), QStringLiteral("ja"), {QStringLiteral("こんにちは")});
    ASSERT_TRUE(clip);
    double loudest = 0;
    // The highest level is kept as it passes, since the meter may have fallen back by the time the
    // test looks.
    vm->observe(Field::inputLevel, vm.get(), [&] { loudest = std::max(loudest, vm->inputLevel()); });
    const QString heard = QStringLiteral("こんにちは");
    // What the fake returns is fixed here, with blanks around it on purpose; the spoken clip only
    // has to be real sound. The checks further down expect the text without those blanks.
    openAI.replyTranscription(QStringLiteral("  ") + heard + QStringLiteral("\n"));

    const QUuid id = startPractice();
    pressToSpeak();
    {
        // The block ends the player and the pump before the checks and the end of the clip.
        const ClockPump pump(fixture.clock);
        ClipPlayer player(microphoneSink, clip->path);
        ASSERT_TRUE(player.started());
        // The limit follows the clip's length: a clip of 1.2 seconds gets 1200 + 30000 = 31200
        // milliseconds, so a slow machine does not fail the test.
        ASSERT_TRUE(waitUntil([&] { return !player.isPlaying(); }, int(clip->seconds * 1000) + 30000));
    }
    EXPECT_GT(loudest, 0.0);
    // The meter moves, but a practice keeps no level statistics.
    EXPECT_EQ(vm->levelPeak(), 0.0);
    EXPECT_EQ(clipFiles().size(), 1u);
    pressToEnd();

    // The whole clip went out as one WAV file, its language left to the service.
    const auto requests = transcriptionRequests();
    ASSERT_EQ(requests.size(), 1u);
    const std::optional<FakeHttpServer::Part> file = requests.front().part("file");
    ASSERT_TRUE(file);
    // A WAV file begins with the four letters RIFF, then four bytes of size, then WAVE at offset
    // 8; checking both tells it from other RIFF files.
    EXPECT_TRUE(file->body.startsWith("RIFF"));
    EXPECT_EQ(file->body.mid(8, 4), QByteArray("WAVE"));
    EXPECT_GT(file->body.size(), 48000);
    EXPECT_FALSE(requests.front().part("language"));

    // The trimmed transcript is the learner's turn, and its card is shown and stored.
    ASSERT_EQ(teacherBodies.size(), 1u);
    EXPECT_TRUE(teacherBodies.front().value(u"input").toString().contains(learnerHeading + heard + QStringLiteral("\n\n")));
    ASSERT_EQ(vm->coachCards().size(), 1u);
    const CoachReview card = vm->coachCards().front();
    EXPECT_EQ(card.heard, heard);
    EXPECT_EQ(card.answer, QStringLiteral("「はい」でいいよ。"));
    // The shown cards and the stored ones are separate lists, so both have to receive the same
    // card.
    EXPECT_EQ(recording(id).coachCards, vm->coachCards());
    EXPECT_EQ(vm->coachTurn(), CoachTurn::ready);
    EXPECT_EQ(vm->lastError(), std::nullopt);
    EXPECT_TRUE(vm->isCoachSession());
    EXPECT_TRUE(clipFiles().isEmpty());
    EXPECT_FALSE(vm->microphoneRecorder().isRunning());
}

TEST_F(CoachClipTest, AChunkRotatedDuringAClipIsDeletedAtOnceAndOnlyTheFinalFileIsReviewed)
{
    openAI.replyTranscription(QStringLiteral("長い話"));
    startPractice();
    pressToSpeak();
    const QStringList before = clipFiles();
    ASSERT_EQ(before.size(), 1);
    // There is one file before and one after the rotation, so only the name can tell that the
    // chunk was replaced.
    const QString first = before.front();

    // Moving the fixture's clock on by 601 seconds brings about the rotation without the test
    // having to record for ten minutes.
    fixture.clock.advance(601);
    // A new chunk replaces the first, which is gone as soon as it is handed over. One listing per
    // look: two could fall either side of the new chunk's creation and miss the first still there.
    ASSERT_TRUE(waitUntil([&] {
        const QStringList files = clipFiles();
        return files.size() == 1 && files.front() != first;
    }));
    EXPECT_EQ(vm->coachTurn(), CoachTurn::listening);
    // The rotated chunk is dropped, not sent: nothing is transcribed before the clip ends, and the
    // single request after that carries the last file.
    EXPECT_TRUE(transcriptionRequests().empty());

    pressToEnd();
    EXPECT_EQ(transcriptionRequests().size(), 1u);
    // The text after << is built only when the assertion fails, so a passing run never walks the
    // log. It joins the last error and each debug event, since a missing card alone does not say
    // which step failed.
    ASSERT_EQ(vm->coachCards().size(), 1u) << [&] {
        std::string said = vm->lastError().value_or(QString()).toStdString();
        for (const DebugEvent& event : debugEntriesWhere(*vm, [](const DebugEvent&) { return true; })) {
            said += "\n" + event.title.toStdString() + ": " + event.details.toStdString();
        }
        return said;
    }();
    EXPECT_EQ(vm->coachCards().front().heard, QStringLiteral("長い話"));
    EXPECT_TRUE(clipFiles().isEmpty());
}

TEST_F(CoachClipTest, EveryFailedTurnEndsReadyWithItsClipDeleted)
{
    // One row per way a turn can fail: what the service is told to do, then what the learner sees,
    // what the log says and what the replay record keeps. An empty lastError means the learner is
    // shown no error, as for a silent clip.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<QString> lastError;
        QString title;
        DebugEvent::Level level;
        DebugEvent::Category category;
        std::function<void(const DebugEvent&)> details;
        // The replay states noted, as (heard, thinking).
        std::vector<std::pair<std::optional<QString>, bool>> states;
    };
    const std::vector<Case> cases{
        {"the transcription fails without a local fallback",
         [&] {
             // With the local fallback on, the failed request could still end in a transcript, and
             // the turn would not fail at all.
             vm->editSettings([](TranslatorSettings& settings) { settings.localASRPolicy = LocalASRPolicy::disabled; });
             openAI.replyError(FakeOpenAIService::Endpoint::transcriptions, 503, QStringLiteral("听写服务维护中"));
         },
         QStringLiteral("这段没听清，再说一遍试试。"), QStringLiteral("陪练转写失败"), DebugEvent::Level::warning,
         DebugEvent::Category::transcription,
         [](const DebugEvent& event) { EXPECT_TRUE(event.details.contains(u"听写服务维护中")) << event.details.toStdString(); },
         {}},
        {"a clip of silence",
         [&] { openAI.replyTranscription(QStringLiteral(" \n ")); },
         std::nullopt, QStringLiteral("陪练：这段是空的"), DebugEvent::Level::info, DebugEvent::Category::transcription,
         [](const DebugEvent& event) { EXPECT_EQ(event.details, QStringLiteral("转写返回空文本")); },
         {}},
        {"the teacher fails",
         [&] {
             openAI.replyTranscription(QStringLiteral("駅はどこですか"));
             teacherReplies.push_back(FakeHttpServer::Response::json(
                 500, FakeOpenAIService::errorBody(QStringLiteral("老师暂时不在"), QStringLiteral("server_error"))));
         },
         QStringLiteral("这句没能给出说法，再说一遍试试。"), QStringLiteral("陪练卡片失败"), DebugEvent::Level::warning,
         DebugEvent::Category::assistant,
         [](const DebugEvent& event) { EXPECT_TRUE(event.details.contains(u"老师暂时不在")) << event.details.toStdString(); },
         {{QStringLiteral("駅はどこですか"), true}, {std::nullopt, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        const QUuid id = startPractice();
        labelAsCoach(id);
        // This has to come after fresh(). The lambdas capture by reference, so they act on the new
        // view model, and a teacher reply queued earlier would have been cleared.
        c.arrange();
        pressToSpeak();
        pressToEnd();

        EXPECT_EQ(vm->lastError(), c.lastError);
        const auto entries = logged(c.title);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries.front().level, c.level);
        EXPECT_EQ(entries.front().category, c.category);
        EXPECT_EQ(entries.front().code, std::nullopt);
        c.details(entries.front());
        // The states are flattened to pairs so that the whole sequence can be compared at once.
        // When the teacher fails there are two: the heard sentence with thinking on, then no
        // sentence with thinking off. The other two cases end before the teacher is asked and
        // leave none.
        std::vector<std::pair<std::optional<QString>, bool>> noted;
        for (const RecordingReplayPerformance::State& state : replayStates(id)) {
            noted.emplace_back(state.heard, state.thinking);
        }
        EXPECT_EQ(noted, c.states);
        EXPECT_TRUE(vm->coachCards().empty());
        EXPECT_TRUE(recording(id).coachCards.empty());
        EXPECT_TRUE(clipFiles().isEmpty());
        // A failed turn ends neither the practice nor the chance to try again; only the clip and
        // the microphone are gone.
        EXPECT_TRUE(vm->isCoachSession());
        EXPECT_FALSE(vm->microphoneRecorder().isRunning());
    }
}

TEST_F(CoachClipTest, AnEndWithoutARecordedClipOnlyLogsIt)
{
    startPractice();
    // The turn says listening, but no microphone runs.
    vm->setCoachTurn(CoachTurn::listening);
    // The count taken before the press lets the test show that this one entry is all that was
    // logged, with no transcription or teacher failure following it.
    const auto before = vm->debugEvents().size();
    vm->toggleCoachUtterance();
    ASSERT_TRUE(waitUntil([&] { return vm->coachTurn() == CoachTurn::ready; }));

    ASSERT_EQ(vm->debugEvents().size(), before + 1);
    const auto entries = logged(QStringLiteral("陪练：这段没有录到声音"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().details, QStringLiteral("recorder returned no file"));
    EXPECT_EQ(entries.front().level, DebugEvent::Level::warning);
    EXPECT_EQ(entries.front().category, DebugEvent::Category::audio);
    EXPECT_EQ(entries.front().code, std::nullopt);
    EXPECT_EQ(vm->lastError(), std::nullopt);
    EXPECT_TRUE(transcriptionRequests().empty());
}

TEST_F(CoachClipTest, AMicrophoneThatCannotStartLeavesTheTurnReadyAndSaysWhy)
{
    startPractice();
    const QTemporaryDir nowhere;
    // The address names a socket in a fresh, empty folder, so no server can answer there. It is
    // set after the practice has started because only the press opens the microphone. Being
    // declared after the folder, it is destroyed before it.
    const ScopedEnvironment noServer("PULSE_SERVER", "unix:" + nowhere.filePath(QStringLiteral("no-server")).toUtf8());
    vm->toggleCoachUtterance();
    // The wait is for the log entry, because the turn was ready before the press and a wait for
    // ready could pass before anything had failed.
    ASSERT_TRUE(waitUntil([&] { return !logged(QStringLiteral("陪练录音启动失败")).empty(); }));

    EXPECT_EQ(vm->lastError(), QStringLiteral("麦克风打不开：没有可用的麦克风输入设备。"));
    const DebugEvent entry = logged(QStringLiteral("陪练录音启动失败")).front();
    EXPECT_EQ(entry.level, DebugEvent::Level::error);
    EXPECT_EQ(entry.category, DebugEvent::Category::audio);
    EXPECT_EQ(entry.details, QStringLiteral("没有可用的麦克风输入设备。"));
    EXPECT_EQ(entry.code, std::nullopt);
    EXPECT_EQ(vm->coachTurn(), CoachTurn::ready);
    EXPECT_TRUE(vm->isCoachSession());
    EXPECT_TRUE(clipFiles().isEmpty());
}

// A plain TEST, since the text comes from a static function: it needs no sound server and so is
// not skipped where none can run. "Connection refused" is in the table because the word refused
// alone must not be taken for a missing permission, and the empty description shows that the
// opening words remain by themselves.
TEST(CoachMicrophoneFailureTextTest, ARefusedPermissionReadsAsTheMicrophonesPermissionElseTheDescription)
{
    const QString denied = QStringLiteral("麦克风打不开：没有「麦克风」权限，这个房间里的声音进不来。");
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("Access denied: permission refused by the sound server"), denied},
        {QStringLiteral("访问被拒绝"), denied},
        {QStringLiteral("没有可用的麦克风输入设备。"), QStringLiteral("麦克风打不开：没有可用的麦克风输入设备。")},
        {QStringLiteral("Connection refused"), QStringLiteral("麦克风打不开：Connection refused")},
        {QString(), QStringLiteral("麦克风打不开：")},
    };
    for (const auto& [description, expected] : cases) {
        EXPECT_EQ(CoachMode::microphoneFailureText(description), expected) << description.toStdString();
    }
}

TEST_F(CoachClipTest, TheTalkButtonKeepsOneClipAtATime)
{
    startPractice();
    // Every time the turn listens, the microphone already captures.
    int listens = 0;
    bool listenedWithoutMicrophone = false;
    // Observing catches each change to listening, even one that is over before the test looks
    // again. The flag only ever goes from false to true, so one early report is enough to fail the
    // check.
    vm->observe(Field::coachTurn, vm.get(), [&] {
        if (vm->coachTurn() == CoachTurn::listening) {
            ++listens;
            listenedWithoutMicrophone = listenedWithoutMicrophone || !vm->microphoneRecorder().isRunning();
        }
    });

    // Two quick presses while the microphone starts start one clip.
    vm->toggleCoachUtterance();
    // This press comes before the turn listens, so it must neither start a second clip nor end the
    // first.
    vm->toggleCoachUtterance();
    ASSERT_TRUE(waitUntil([&] { return vm->coachTurn() == CoachTurn::listening; }));
    // Runs what is still queued, so that a second start caused by the second press would show up
    // in the counts below.
    runQueuedCalls();
    EXPECT_EQ(listens, 1);
    EXPECT_FALSE(listenedWithoutMicrophone);
    EXPECT_EQ(clipFiles().size(), 1u);

    // While the teacher thinks, a press does nothing. The clip is ended once it is long enough
    // for the service to hear.
    openAI.replyTranscription(QStringLiteral("もう一度"));
    holdTeacher();
    ASSERT_TRUE(waitUntil([&] { return clipHoldsSound(); }));
    vm->toggleCoachUtterance();
    // Once the teacher has been asked, transcription is over and the held answer keeps the turn
    // thinking for as long as the test needs.
    waitForTeacherRequests(1);
    EXPECT_EQ(vm->coachTurn(), CoachTurn::thinking);
    vm->toggleCoachUtterance();
    runQueuedCalls();
    EXPECT_EQ(vm->coachTurn(), CoachTurn::thinking);
    EXPECT_FALSE(vm->microphoneRecorder().isRunning());
    EXPECT_EQ(listens, 1);

    openAI.http().release();
    ASSERT_TRUE(waitUntil([&] { return vm->coachTurn() == CoachTurn::ready; }));
    EXPECT_EQ(vm->coachCards().size(), 1u);
    EXPECT_EQ(transcriptionRequests().size(), 1u);
    EXPECT_TRUE(clipFiles().isEmpty());
}

TEST_F(CoachClipTest, StartingAClipSilencesTheTeacherAtOnce)
{
    const QUuid id = startPractice();
    const CoachReview card{QUuid::createUuid(), QStringLiteral("好"), QStringLiteral("好的。"), now()};
    // The card is put in three places by hand: the view model, the stored recording and the speech
    // cache. With its sound already cached under the card's id at index 0, speaking it needs no
    // answer from the service.
    vm->editCoachCards([&](std::vector<CoachReview>& cards) { cards.push_back(card); });
    library().updateRecording(id, false, [&](RecordingEntry& entry) { entry.coachCards.push_back(card); });
    vm->editCoachSpeechCache([&](ByRecording<SpeechClips>& cache) { cache[card.id][0] = QByteArray("clip:好的。"); });
    vm->speakCoachTurn(card.id);
    ASSERT_EQ(vm->coachSpeakingCardID(), card.id);
    // Makes sure that something is queued, or the empty queue expected after the press would prove
    // nothing.
    ASSERT_FALSE(fixture.coachQueue->queue.empty());

    vm->toggleCoachUtterance();
    // Before the microphone has even started.
    EXPECT_EQ(vm->coachSpeakingCardID(), std::nullopt);
    EXPECT_FALSE(vm->isCoachSpeaking());
    EXPECT_TRUE(fixture.coachQueue->queue.empty());
    ASSERT_TRUE(waitUntil([&] { return vm->coachTurn() == CoachTurn::listening; }));
}

TEST_F(CoachClipTest, TheCardIsBilledReadAndSpokenForItsRecording)
{
    // Turns on again the two settings that pushToTalk() switched off, so that one turn also asks
    // for readings and starts the voice.
    vm->editSettings([](TranslatorSettings& settings) {
        settings.coach.wantsReadings = true;
        settings.coach.speaksAloud = true;
    });
    // The ids are collected as they change, because the voice may already have moved on or stopped
    // when the test looks.
    std::vector<std::optional<QUuid>> speaking;
    vm->observe(Field::coachSpeakingCardID, vm.get(), [&] { speaking.push_back(vm->coachSpeakingCardID()); });
    openAI.replyTranscription(QStringLiteral("生日快乐怎么说"));
    teacherReplies.push_back(teacherReply(QStringLiteral(R"({"answer":"说「誕生日おめでとう」就行。"})"), {41, 17}));
    // The readings request has token counts of its own, 5 and 5. If it were billed as the
    // teacher's, the sums below would be 46 and 22 instead of 41 and 17.
    otherReplies.push_back(FakeHttpServer::Response::json(
        200, FakeOpenAIService::responsesBody({QStringLiteral("说「誕生日(たんじょうび)おめでとう」就行。")}, std::pair{5, 5})));

    const QUuid id = startPractice();
    pressToSpeak();
    pressToEnd();
    ASSERT_EQ(recording(id).coachCards.size(), 1u);
    const QUuid cardID = recording(id).coachCards.front().id;

    // The teacher's tokens on the recording, counted outside the lanes.
    ASSERT_TRUE(waitUntil([&] { return recording(id).usage.byKind.count(QStringLiteral("coach")) > 0; }));
    qint64 input = 0;
    qint64 output = 0;
    // The spending is kept per model within a kind, so it is summed here without naming the model.
    for (const auto& [model, spend] : recording(id).usage.byKind.at(QStringLiteral("coach"))) {
        input += spend.inputTokens;
        output += spend.outputTokens;
    }
    EXPECT_EQ(input, 41);
    EXPECT_EQ(output, 17);
    EXPECT_TRUE(teacherRuns().empty());

    // Readings reach the stored card; the voice started for it.
    ASSERT_TRUE(waitUntil([&] {
        return recording(id).coachCards.front().answer == QStringLiteral("说「誕生日(たんじょうび)おめでとう」就行。");
    }));
    EXPECT_NE(std::find(speaking.begin(), speaking.end(), std::optional<QUuid>(cardID)), speaking.end());
}

TEST_F(CoachClipTest, StoppingWhileListeningFilesTheLastCardBeforeFinishing)
{
    openAI.replyTranscription(QStringLiteral("ありがとう"));
    const QUuid id = startPractice();
    pressToSpeak();
    // The session button is pressed with the clip still open. It has to end the clip as the talk
    // button would, and the practice stays open until the card is filed.
    vm->toggleSession();
    // The practice runs until the last clip has been answered.
    EXPECT_EQ(vm->coachTurn(), CoachTurn::thinking);
    EXPECT_TRUE(vm->isCoachSession());
    ASSERT_TRUE(waitUntil([&] { return !vm->isCoachSession(); }));

    EXPECT_EQ(recording(id).coachCards.size(), 1u);
    EXPECT_EQ(recording(id).status, RecordingStatus::complete);
    const auto ended = logged(QStringLiteral("陪练会话结束"));
    ASSERT_EQ(ended.size(), 1u);
    // The count is of answered turns: one here, and zero in the next test, where the practice ends
    // before its answer comes.
    EXPECT_EQ(ended.front().details, QStringLiteral("1 轮"));
    EXPECT_EQ(vm->coachTurn(), CoachTurn::ready);
    EXPECT_TRUE(clipFiles().isEmpty());
}

TEST_F(CoachClipTest, StoppingWhileThinkingFinishesAtOnceAndDropsTheLateAnswer)
{
    openAI.replyTranscription(QStringLiteral("すみません"));
    holdTeacher();
    const QUuid id = startPractice();
    pressToSpeak();
    // The clip is ended directly, since pressToEnd() would wait for a ready that the held answer
    // keeps back.
    vm->toggleCoachUtterance();
    waitForTeacherRequests(1);

    vm->toggleSession();
    runQueuedCalls();
    EXPECT_FALSE(vm->isCoachSession());
    EXPECT_EQ(recording(id).status, RecordingStatus::ready);
    const auto ended = logged(QStringLiteral("陪练会话结束"));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended.front().details, QStringLiteral("0 轮"));

    openAI.http().release();
    // An absent card proves something only once the late answer has been delivered. The test waits
    // until no reply is held and the clip is deleted, then runs the queued calls, and looks for a
    // card after that.
    ASSERT_TRUE(waitUntil([&] { return clipFiles().isEmpty() && openAI.http().heldCount() == 0; }));
    runQueuedCalls();
    EXPECT_TRUE(recording(id).coachCards.empty());
    EXPECT_TRUE(vm->coachCards().empty());
    EXPECT_EQ(vm->coachTurn(), CoachTurn::ready);
}

TEST_F(CoachClipTest, ASecondStopWhileTheFirstWaitsForTheReviewFinishesAtOnce)
{
    openAI.replyTranscription(QStringLiteral("さようなら"));
    holdTeacher();
    const QUuid id = startPractice();
    pressToSpeak();
    // Taken from the fixture's clock before the first stop. The two seconds added before the
    // second stop make the times differ; otherwise the check on replayStopRequestedAt could not
    // tell which stop was kept.
    const Date firstStop = now();
    vm->toggleSession();
    waitForTeacherRequests(1);
    EXPECT_TRUE(vm->isCoachSession());

    fixture.clock.advance(2.0);
    // The first stop is still waiting for the held answer. Pressing again gives up that wait, and
    // the card with it.
    vm->toggleSession();
    runQueuedCalls();
    EXPECT_FALSE(vm->isCoachSession());
    EXPECT_EQ(recording(id).replayStopRequestedAt, firstStop);

    openAI.http().release();
    ASSERT_TRUE(waitUntil([&] { return clipFiles().isEmpty() && openAI.http().heldCount() == 0; }));
    runQueuedCalls();
    // The first stop's finish found nothing left to do.
    EXPECT_EQ(logged(QStringLiteral("陪练会话结束")).size(), 1u);
    EXPECT_TRUE(recording(id).coachCards.empty());
    EXPECT_EQ(recording(id).replayStopRequestedAt, firstStop);
}

// A late answer of a stopped practice must not end the clip of the next one.
TEST_F(CoachClipTest, ALateAnswerOfAStoppedPracticeLeavesTheNextPracticesClipAlone)
{
    openAI.replyTranscription(QStringLiteral("古い話"));
    holdTeacher(QStringLiteral(R"({"answer":"旧的回答"})"));
    const QUuid old = startPractice();
    pressToSpeak();
    vm->toggleCoachUtterance();
    waitForTeacherRequests(1);
    vm->toggleSession();
    runQueuedCalls();
    ASSERT_FALSE(vm->isCoachSession());

    const QUuid next = startPractice();
    ASSERT_NE(next, old);
    pressToSpeak();
    openAI.http().release();
    // One file left means that the old practice's clip is gone and the new one is still there. The
    // late answer has had its effect by then, so the turn and the microphone can be judged.
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 0 && clipFiles().size() == 1; }));
    runQueuedCalls();
    EXPECT_EQ(vm->coachTurn(), CoachTurn::listening);
    EXPECT_TRUE(vm->microphoneRecorder().isRunning());
    EXPECT_TRUE(recording(old).coachCards.empty());

    // The second transcript is queued only now, so the card of the next practice can hold only
    // what was heard in its own clip.
    openAI.replyTranscription(QStringLiteral("新しい話"));
    pressToEnd();
    EXPECT_EQ(transcriptionRequests().size(), 2u);
    ASSERT_EQ(recording(next).coachCards.size(), 1u);
    EXPECT_EQ(recording(next).coachCards.front().heard, QStringLiteral("新しい話"));
    EXPECT_TRUE(clipFiles().isEmpty());
}

// A push-to-talk practice is filed as a coach practice, and its clips become its audio: stored
// beside the recording while it runs, laid out where they were spoken when it ends.
TEST_F(CoachClipTest, ThePracticesClipsBecomeItsAudioEachWhereItWasSpoken)
{
    openAI.replyTranscription(QStringLiteral("はい"));
    openAI.replyTranscription(QStringLiteral("いいえ"));
    const QUuid id = startPractice();
    EXPECT_EQ(recording(id).mode, SessionLabel::coach);
    EXPECT_EQ(recording(id).kind, RecordingKind::manual);
    EXPECT_TRUE(recording(id).title.startsWith(QStringLiteral("陪练"))) << recording(id).title.toStdString();
    const Date startedAt = recording(id).createdAt;

    // Two clips on the practice's clock, a tone of their own in each.
    const auto speakTone = [&](double frequency) {
        // The position is taken before the press, in seconds since the practice was created. After
        // the advance of 2 the first clip lies at about 2; the second follows after the first tone
        // and a further 10 seconds.
        const double at = now().secondsSince(startedAt);
        pressToSpeak();
        {
            // The pump ends with this block, before pressToEnd().
            const ClockPump pump(fixture.clock);
            const TonePlayer tone(microphoneSink, frequency, 0.3, 1.0);
            EXPECT_TRUE(waitUntil([&] { return !tone.isPlaying(); }));
        }
        pressToEnd();
        return at;
    };
    fixture.clock.advance(2);
    const double first = speakTone(1100);
    fixture.clock.advance(10);
    const double second = speakTone(1900);
    fixture.clock.advance(3);
    // The clips are listed in the order they were spoken, which the pairing with first and second
    // relies on.
    const QStringList clips = coach().practiceClips(id);
    ASSERT_EQ(clips.size(), 2);
    std::vector<double> lengths;
    for (const auto& [clip, spokenAt] : {std::pair{clips[0], first}, std::pair{clips[1], second}}) {
        EXPECT_EQ(QFileInfo(clip).absolutePath(), QFileInfo(fixture.supportPath(QStringLiteral("Recordings"))).absoluteFilePath());
        EXPECT_TRUE(QFileInfo(clip).fileName().startsWith(uuidText(id) + QStringLiteral("-chunk-")));
        // Where it was spoken goes with it, for a launch that finds it left behind.
        EXPECT_TRUE(QFileInfo(clip).fileName().endsWith(QStringLiteral("-at-") + QString::number(qRound64(spokenAt * 1000))
                                                        + QStringLiteral(".wav")))
            << clip.toStdString();
        const auto decoded = decodeAudioFile(clip);
        ASSERT_TRUE(decoded);
        // The lengths are measured while the clips still exist. They are deleted after the merge,
        // and the sound checks need them to know where each tone ends.
        lengths.push_back(decoded->seconds());
    }
    EXPECT_TRUE(clipFiles().isEmpty());
    // Its replay record holds what the teacher was asked, as a coach recording's does.
    QStringList asked;
    for (const RecordingReplayPerformance::State& state : replayStates(id)) {
        // A turn also leaves a state without a sentence when it ends; only those with both a
        // sentence and thinking on are questions to the teacher.
        if (state.heard && state.thinking) {
            asked << *state.heard;
        }
    }
    EXPECT_EQ(asked, (QStringList{QStringLiteral("はい"), QStringLiteral("いいえ")}));

    vm->toggleSession();
    ASSERT_TRUE(waitUntil([&] { return recording(id).relativeAudioPath.has_value(); }));
    // The length runs from the start of the practice to its stop, including the pauses and the 3
    // seconds after the last clip. The saved file must be that long, not just as long as the two
    // clips together.
    const double practice = now().secondsSince(startedAt);
    const RecordingEntry& saved = recording(id);
    EXPECT_EQ(saved.relativeAudioPath, QStringLiteral("Recordings/") + uuidText(id) + QStringLiteral(".m4a"));
    EXPECT_EQ(saved.status, RecordingStatus::complete);
    EXPECT_EQ(saved.mode, SessionLabel::coach);
    EXPECT_GT(saved.byteSize, 0);
    // The clips go only after the index that names the merged file has been written, so the
    // pending writes have to finish before the test looks for them.
    vm->recordingsLibrary().waitForPendingWrites();
    for (const QString& clip : clips) {
        EXPECT_FALSE(QFile::exists(clip)) << "gone once the index names the file";
    }
    ASSERT_EQ(logged(QStringLiteral("陪练录音已保存")).size(), 1u);

    const auto audio = decodeAudioFile(fixture.supportPath(*saved.relativeAudioPath));
    ASSERT_TRUE(audio);
    EXPECT_NEAR(audio->seconds(), practice, 0.05);
    EXPECT_NEAR(saved.duration, audio->seconds(), 0.05);
    const std::vector<float> sound = audio->channel(0);
    // Turns a span in seconds into samples of the first channel. At 48000 samples a second, 2 to
    // 2.5 seconds is samples 96000 to 120000. An end past the file is cut to its last sample.
    const auto stretch = [&](double from, double to) {
        const auto begin = std::size_t(std::lround(from * audio->sampleRate));
        const auto end = std::min(sound.size(), std::size_t(std::lround(to * audio->sampleRate)));
        return std::span<const float>(sound.data() + begin, end > begin ? end - begin : 0);
    };
    // Each clip has a pitch of its own, so finding 1100 in the first span and 1900 in the second
    // shows that the clips are both in place and not swapped.
    EXPECT_GT(bestToneAmplitude(stretch(first, first + lengths[0]), audio->sampleRate, 1100), 0.1);
    EXPECT_GT(bestToneAmplitude(stretch(second, second + lengths[1]), audio->sampleRate, 1900), 0.1);
    // Between the clips, and after the last, nothing was recorded.
    for (const auto& quiet : {stretch(first + lengths[0] + 0.2, second - 0.2), stretch(second + lengths[1] + 0.2, practice)}) {
        ASSERT_FALSE(quiet.empty());
        EXPECT_LT(*std::max_element(quiet.begin(), quiet.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }),
                  0.01f);
    }
}

// The application ends while the learner speaks (a crash, a power loss): the clip being
// recorded lies in the practice's capture folder, where the next launch finds it, and becomes
// the practice's audio where it was spoken, after the clip answered before it.
TEST_F(CoachClipTest, AClipCutOffByACrashBecomesThePracticesAudioWhereItWasSpoken)
{
    openAI.replyTranscription(QStringLiteral("はい"));
    const QUuid id = startPractice();
    const Date startedAt = recording(id).createdAt;
    // Unlike in the test before, the clip is left open: the first is ended by the caller, and the
    // second never is, because the crash comes first.
    const auto speakTone = [&](double frequency) {
        const double at = now().secondsSince(startedAt);
        pressToSpeak();
        const ClockPump pump(fixture.clock);
        const TonePlayer tone(microphoneSink, frequency, 0.3, 1.0);
        EXPECT_TRUE(waitUntil([&] { return !tone.isPlaying(); }));
        return at;
    };
    fixture.clock.advance(2);
    const double first = speakTone(1100);
    pressToEnd();
    const QStringList kept = coach().practiceClips(id);
    ASSERT_EQ(kept.size(), 1);
    // Decoded now, because the next launch replaces the clip with the joined file and its length
    // is needed to find where the first tone ends.
    const auto firstClip = decodeAudioFile(kept.front());
    ASSERT_TRUE(firstClip);
    fixture.clock.advance(10);
    const double second = speakTone(1900);
    ASSERT_EQ(clipFiles().size(), 1u);
    // The next view model reads the recording from disk, so the index has to be written before the
    // crash is staged.
    vm->recordingsLibrary().waitForPendingWrites();

    // What the crash leaves on disk: the instance's scratch folder as it is now, held by nobody.
    const QString held = vm->scratch().heldFolder();
    // The copy goes into a new folder beside the one in use. The first view model still runs and
    // holds its own folder, so the next launch can treat only the copy as left behind.
    const QString crashed = ScratchSpace::root(fixture.supportFolder()) + u'/' + uuidText(QUuid::createUuid());
    QDirIterator files(held, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        // Keeps the layout below the folder: a file at "a/clip.wav" in the held folder is copied
        // to "a/clip.wav" in the new one. The folders are made first because QFile::copy does not
        // create them.
        const QString copy = crashed + QDir(held).relativeFilePath(file).prepend(u'/');
        ASSERT_TRUE(QDir().mkpath(QFileInfo(copy).absolutePath()));
        {
            const aurelin::testing::MainThreadFlushesMeant laidOut;
            ASSERT_TRUE(QFile::copy(file, copy));
        }
    }

    const auto next = fixture.makeViewModel();
    // The recovery runs on after the view model is made, so the test waits for it and then for the
    // index before reading the entry.
    ASSERT_TRUE(waitUntil([&] { return next->recoveringAudio().isEmpty(); }));
    next->recordingsLibrary().waitForPendingWrites();
    const RecordingEntry& found = recordingWithID(*next, id);
    ASSERT_TRUE(found.relativeAudioPath);
    const auto audio = decodeAudioFile(fixture.supportPath(*found.relativeAudioPath));
    ASSERT_TRUE(audio);
    // The left-behind folder is removed once its clip has become part of the audio, so a later
    // launch does not add it again.
    EXPECT_FALSE(QFileInfo::exists(crashed));
    const std::vector<float> sound = audio->channel(0);
    const auto stretch = [&](double from, double to) {
        // The start is also cut to the file's length here. How much of the unfinished clip was on
        // disk at the copy is not known, and a file that came out too short then gives an empty
        // span.
        const auto begin = std::min(sound.size(), std::size_t(std::lround(from * audio->sampleRate)));
        const auto end = std::min(sound.size(), std::size_t(std::lround(to * audio->sampleRate)));
        return std::span<const float>(sound.data() + begin, end > begin ? end - begin : 0);
    };
    const double firstEnd = first + firstClip->seconds();
    EXPECT_GT(bestToneAmplitude(stretch(first, firstEnd), audio->sampleRate, 1100), 0.1);
    // The cut-off clip begins where it was spoken; nothing was recorded between the clips.
    EXPECT_GT(bestToneAmplitude(stretch(second, audio->seconds()), audio->sampleRate, 1900), 0.1);
    const auto quiet = stretch(firstEnd + 0.2, second - 0.2);
    ASSERT_FALSE(quiet.empty());
    EXPECT_LT(*std::max_element(quiet.begin(), quiet.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }),
              0.01f);
}

// Clips that cannot be laid out stay beside the recording for the next launch, which joins them;
// the recording says so. A practice without a clip has no audio.
TEST_F(CoachClipTest, ClipsThatCannotBeLaidOutAreKeptForTheNextLaunch)
{
    openAI.replyTranscription(QStringLiteral("はい"));
    const QUuid id = startPractice();
    pressToSpeak();
    pressToEnd();
    const QStringList clips = coach().practiceClips(id);
    ASSERT_EQ(clips.size(), 1);
    // The clip is overwritten with 4000 letters x. The file exists under its proper name but has
    // no WAV header, so the merge finds it and cannot read it.
    QFile damaged(clips.front());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write(QByteArray(4000, 'x'));
    damaged.close();

    vm->toggleSession();
    ASSERT_TRUE(waitUntil([&] { return !logged(QStringLiteral("陪练录音合并失败，分段已保留")).empty(); }));
    const DebugEvent entry = logged(QStringLiteral("陪练录音合并失败，分段已保留")).front();
    EXPECT_EQ(entry.level, DebugEvent::Level::error);
    EXPECT_EQ(entry.category, DebugEvent::Category::audio);
    EXPECT_EQ(entry.code, QStringLiteral("coach_audio_merge_failed"));
    EXPECT_EQ(recording(id).errorMessage,
              QStringLiteral("陪练录音尚未合并，分段已保留，下次启动会重试：音频分段无法读取或写入。"));
    EXPECT_FALSE(recording(id).relativeAudioPath);
    // The clip must outlast the failure, since the next launch can only join what is still there.
    // No half-made merge file may stay beside it.
    EXPECT_TRUE(QFile::exists(clips.front()));
    EXPECT_TRUE(QDir(fixture.supportPath(QStringLiteral("Recordings"))).entryList({QStringLiteral("merging-*")}).isEmpty());

    // The second half needs a new view model, because logged() reads the debug log of the current
    // one.
    fresh();
    const QUuid silent = startPractice();
    vm->toggleSession();
    runQueuedCalls();
    ASSERT_FALSE(vm->isCoachSession());
    // A save started by the end of the practice could still be queued, so the calls are run once
    // more before its absence is checked.
    runQueuedCalls();
    EXPECT_FALSE(recording(silent).relativeAudioPath);
    EXPECT_TRUE(logged(QStringLiteral("陪练录音已保存")).empty());
}

} // namespace
