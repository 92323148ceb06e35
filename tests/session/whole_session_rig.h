#pragma once

// A whole live session on a sound server of the test's own: the session button starts it, real
// speech is played into the sinks, the realtime fakes answer what they hear, and the saved
// recording is read back from disk.

#include "base/support_paths.h"
#include "base/uuid_text.h"
#include "records/lossy_recording_entry_list.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/live/live_engine.h"
#include "session/live_session_harness.h"
#include "support/await_task.h"
#include "support/clock_pump.h"
#include "support/hearing_fakes.h"
#include "support/private_sound_server.h"
#include "support/scoped_environment.h"
#include "support/speech_clips.h"
#include "support/test_sound.h"
#include "support/wait.h"
#include "audio/capture/mixed_audio_chunk_recorder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace aurelin::testing {

class WholeSessionRig {
public:
    WholeSessionRig()
    {
        if (!runtime.isValid()) {
            return;
        }
        runtimeDir = std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        sound = std::make_unique<PrivateSoundServer>(PrivateSoundServer::TestLayout{});
        if (sound->isRunning()) {
            address = std::make_unique<ScopedEnvironment>("PULSE_SERVER", sound->address());
        }
        harness = std::make_unique<LiveSessionHarness>();
        vm = harness->vm.get();
        service = std::make_unique<HearingRealtimeService>(harness->realtime);
    }
    ~WholeSessionRig()
    {
        if (!harness) {
            return;
        }
        pump.reset();
        if (const std::optional<QString> last = awaitTask(vm->live().stopActiveRecorder(false))) {
            QFile::remove(*last);
        }
        harness->fixture.clock.advance(OpenAIRealtimeTranslationClient::closeWaitSeconds + 0.5);
        runQueuedCalls();
    }
    WholeSessionRig(const WholeSessionRig&) = delete;
    WholeSessionRig& operator=(const WholeSessionRig&) = delete;

    // Why the rig cannot run here, nothing when it can.
    [[nodiscard]] std::optional<QString> missing() const
    {
        if (!canSpeak()) {
            return QStringLiteral("espeak-ng is not installed here");
        }
        if (!sound || !sound->isRunning()) {
            return QStringLiteral("cannot start a sound server of its own (pulseaudio) here");
        }
        return std::nullopt;
    }

    // A clip of one or more utterances in the runtime folder.
    [[nodiscard]] SpeechClip speak(const QString& name, const QString& voice, const QStringList& texts,
                                   double silenceSeconds = 1.2)
    {
        std::optional<SpeechClip> clip = speakClip(runtime.path(), name, voice, texts, silenceSeconds);
        EXPECT_TRUE(clip) << name.toStdString();
        return clip.value_or(SpeechClip{});
    }

    // Plays a clip into a sink and returns once it has ended; the session clock's time at its start.
    Date play(const QString& sink, const SpeechClip& clip)
    {
        const Date started = harness->fixture.clock.now();
        ClipPlayer player(sink, clip.path);
        EXPECT_TRUE(player.started());
        EXPECT_TRUE(waitUntil([&] { return !player.isPlaying(); }, int(clip.seconds * 1000) + 30000));
        return started;
    }

    void startPump() { pump = std::make_unique<ClockPump>(harness->fixture.clock); }
    [[nodiscard]] bool settled(int timeoutMs = 30000)
    {
        return waitUntil([&] { return !vm->isStartingSession(); }, timeoutMs);
    }

    // The entry as saved on disk.
    [[nodiscard]] std::optional<RecordingEntry> storedEntry(const QUuid& id) const
    {
        vm->recordingsLibrary().waitForPendingWrites();
        const QByteArray index = harness->fixture.supportFile(QStringLiteral("recordings.json"));
        const LossyRecordingEntryList stored = LossyRecordingEntryList::fromJson(index, harness->fixture.clock.now());
        for (const RecordingEntry& entry : stored.entries) {
            if (entry.id == id) {
                return entry;
            }
        }
        return std::nullopt;
    }

    // Connections of the realtime server by path (and query).
    [[nodiscard]] std::vector<int> sockets(const QString& path, const std::optional<QString>& query = std::nullopt) const
    {
        return harness->realtime.connectionsTo(path, query);
    }
    [[nodiscard]] std::vector<int> translationSockets() const
    {
        return sockets(QStringLiteral("/v1/realtime/translations"));
    }
    [[nodiscard]] std::vector<int> transcriptionSockets() const
    {
        return sockets(QStringLiteral("/v1/realtime"), QStringLiteral("intent=transcription"));
    }

    QTemporaryDir runtime;
    std::unique_ptr<ScopedEnvironment> runtimeDir;
    std::unique_ptr<PrivateSoundServer> sound;
    std::unique_ptr<ScopedEnvironment> address;
    std::unique_ptr<LiveSessionHarness> harness;
    TranslatorViewModel* vm = nullptr;
    std::unique_ptr<HearingRealtimeService> service;
    std::unique_ptr<ClockPump> pump; // after the harness, whose clock it moves
};

// Where the first loud 20 ms window of samples starts at or after from, in seconds; nothing when
// none is loud.
[[nodiscard]] inline std::optional<double> firstSoundIn(const std::vector<float>& samples, int sampleRate,
                                                        double from = 0, double until = 1e9)
{
    const auto window = std::size_t(sampleRate / 50);
    for (auto start = std::size_t(std::max(0.0, from) * sampleRate);
         start + window <= samples.size() && double(start) / sampleRate < until; start += window) {
        if (holdsSpeech(std::span(samples).subspan(start, window), sampleRate)) {
            return double(start) / sampleRate;
        }
    }
    return std::nullopt;
}

// The loud stretches of samples in order, by 20 ms windows; quiet shorter than bridged seconds
// (the gaps between words) does not end a stretch.
struct SoundStretch {
    double start = 0;
    double end = 0;
};
[[nodiscard]] inline std::vector<SoundStretch> soundStretches(const std::vector<float>& samples, int sampleRate,
                                                             double bridged)
{
    std::vector<SoundStretch> stretches;
    const auto window = std::size_t(sampleRate / 50);
    for (std::size_t start = 0; start + window <= samples.size(); start += window) {
        if (!holdsSpeech(std::span(samples).subspan(start, window), sampleRate)) {
            continue;
        }
        const double at = double(start) / sampleRate;
        const double end = double(start + window) / sampleRate;
        if (!stretches.empty() && at - stretches.back().end < bridged) {
            stretches.back().end = end;
        } else {
            stretches.push_back({at, end});
        }
    }
    return stretches;
}

} // namespace aurelin::testing
