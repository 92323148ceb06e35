// Sound on a machine where it cannot be played: Qt Multimedia's own players, on GStreamer as the
// machine has it, for a saved recording, a voice preview and the teacher's voice. Each test is a
// process of its own, so each sets its machine up before the media backend's first start.
#include "session/coach/coach_voice_fixture.h"

#include "platform/qt_audio_player.h"
#include "platform/qt_queue_player.h"
#include "session/core/voice_catalogue.h"
#include "support/clock_pump.h"
#include "support/mp3_tone.h"
#include "support/scoped_environment.h"
#include "support/test_sound.h"

#include <QDir>

#include <memory>
#include <optional>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

class SoundThatCannotPlayTest : public CoachVoiceTest {
protected:
    // Each sound fails through its own way of telling the user, with the reason: the recording's
    // play in lastError after "回放失败：", the preview in the studio's error, the teacher's voice
    // in lastError after "老师语音失败：", which also ends the teacher's turn.
    void expectEverySoundToSay(const QString& reason)
    {
        ViewModelEnvironment environment = fixture.environment();
        environment.coachSpeechQueue = std::make_shared<QtQueuePlayer>();
        environment.voicePreviewQueue = std::make_shared<QtQueuePlayer>();
        environment.openAudioPlayer = &QtAudioPlayer::open;
        remakeViewModel(environment);
        vm->editSettings([](TranslatorSettings& settings) { settings.coach.wantsReadings = false; });

        {
            SCOPED_TRACE("a saved recording");
            ASSERT_NO_FATAL_FAILURE(
                fixture.putSupportFile(u"Recordings/silence.wav"_s, monoWav(std::vector<float>(24000, 0.0f), 48000)));
            (void)selectSavedRecording(*vm, u"Recordings/silence.wav"_s, 0.5);
            vm->startOrResumePlayback();
            ASSERT_TRUE(waitUntil([&] { return vm->lastError().has_value(); }, 60000));
            EXPECT_EQ(vm->lastError(), u"回放失败："_s + reason);
            EXPECT_FALSE(vm->isPlayingSelectedRecording());
            EXPECT_FALSE(vm->isStartingPlayback());
            EXPECT_EQ(debugEntries(*vm, u"playback_failed"_s).size(), 1u);
        }
        {
            SCOPED_TRACE("a voice preview played from its stored sample");
            const QString voice = u"alloy"_s;
            ASSERT_NO_FATAL_FAILURE(fixture.putSupportFile(
                u"voice-samples/"_s
                    + VoiceCatalogue::sampleFileName(SpeechVendor::openAI, SpeechSegment::Language::japanese, voice,
                                                     vm->settings().speechRate),
                mp3Tone(0.3, 440)));
            vm->previewVoice(voice, SpeechVendor::openAI, SpeechSegment::Language::japanese);
            ASSERT_TRUE(waitUntil([&] { return vm->voicePreviewError().has_value(); }, 60000));
            EXPECT_EQ(vm->voicePreviewError(), reason);
            EXPECT_EQ(vm->voicePreviewPlayer(), nullptr);
        }
        {
            SCOPED_TRACE("the teacher's voice");
            vm->setLastError(std::nullopt);
            const QUuid id = startPractice();
            const CoachReview card = showCard(threeSegments, id);
            ClockPump pump(fixture.clock);
            vm->speakCoachTurn(card.id, id);
            ASSERT_TRUE(waitUntil([&] { return vm->lastError().has_value() && !vm->coachSpeakingCardID(); }, 60000));
            EXPECT_EQ(vm->lastError(), u"老师语音失败："_s + reason);
        }
    }
};

TEST_F(SoundThatCannotPlayTest, WithoutGStreamersPlugInsEverySoundSaysSoAndNoneWaitsForGood)
{
    // An empty system path scans none; the registry is the process's own, made now.
    const ScopedEnvironment systemPath("GST_PLUGIN_SYSTEM_PATH_1_0", QByteArray());
    const ScopedEnvironment olderSystemPath("GST_PLUGIN_SYSTEM_PATH", QByteArray());
    const QString none = fixture.temp.path(u"no-plugins"_s);
    ASSERT_TRUE(QDir().mkpath(none));
    const ScopedEnvironment path("GST_PLUGIN_PATH_1_0", none.toLocal8Bit());
    expectEverySoundToSay(u"系统缺少播放声音所需的 GStreamer 插件。"_s);
}

TEST_F(SoundThatCannotPlayTest, WithoutASoundServerEverySoundSaysSoInsteadOfPlayingIntoNothing)
{
    const ScopedEnvironment server("PULSE_SERVER", "unix:" + fixture.temp.path(u"no-such-socket"_s).toLocal8Bit());
    ASSERT_NO_FATAL_FAILURE(fixture.putSupportFile(u"pulse-client.conf"_s, "autospawn = no\n"));
    const ScopedEnvironment config("PULSE_CLIENTCONFIG", fixture.supportPath(u"pulse-client.conf"_s).toLocal8Bit());
    expectEverySoundToSay(u"连不上声音服务器，没有可以播放的声音输出。"_s);
}

} // namespace
