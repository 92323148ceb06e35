/*
 * Carries captured PCM from a recorder to the translation client and to the channel's source
 * transcription streams. Each buffer is archived and metered first, then passes the channel's
 * wake-up gate, and is either sent or held until both kinds of client exist; the flush later sends
 * what was held. The per-channel maps in the view model are the shared state, and buffers must go
 * through in capture order. The remaining methods read the wake-up, connection and transcript
 * records to tell whether a channel has been heard.
 */
#include "session/live/live_engine.h"

#include "audio/live/live_audio_mixer.h"
#include "audio/pcm/pcm16_resampler.h"
#include "audio/pcm/realtime_pcm.h"
#include "base/text.h"
#include "clients/gemini/gemini_transcription_client.h"
#include "clients/realtime/openai_realtime_translation_client.h"
#include "clients/realtime_transcription/openai_realtime_transcription_client.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "session/passes/transcript_passes.h"
#include "session/revalidation/revalidation_input_archive.h"

#include <QPointer>

#include <cmath>

namespace aurelin {
namespace {

constexpr qsizetype holdLimitBytes = 288'000; // 6 s of realtime PCM per holding buffer
constexpr double silentAfterSeconds = 25.0;

// Keeps the newest holdLimitBytes.
void appendCapped(QByteArray& held, const QByteArray& pcm)
{
    // The cut is made at the front: 280,000 held bytes plus 9,600 new ones make 289,600, so the
    // oldest 1,600 go. The limit is even, so buffers of whole 16-bit samples stay aligned after
    // the cut.
    held.append(pcm);
    if (held.size() > holdLimitBytes) {
        held.remove(0, held.size() - holdLimitBytes);
    }
}

// Converts before dividing so that parts of a second count: at 48,000 bytes per second, 4,800
// bytes are 0.1 s.
double seconds(qsizetype bytes)
{
    return double(bytes) / realtime_pcm::bytesPerSecond;
}

// Uses find rather than indexing, so asking about a channel does not add it to the map. Callers
// get null both for a missing channel and for a stored null pointer.
template <class Client>
std::shared_ptr<Client> entry(const PerChannel<std::shared_ptr<Client>>& clients, CaptureChannel channel)
{
    const auto found = clients.find(channel);
    return found == clients.end() ? nullptr : found->second;
}

} // namespace

MainThreadCallback<QByteArray>& LiveEngine::pcmCallback(CaptureChannel channel)
{
    return channel == CaptureChannel::system ? systemPCM_ : microphonePCM_;
}

// The target is installed once per channel and shared by later handlers. A handler captures only
// the sender, not the engine, and the target starts consumeRealtimePCM as an engine task for each
// buffer.
ChunkRecorder::PCMHandler LiveEngine::channelPCMHandler(CaptureChannel channel)
{
    MainThreadCallback<QByteArray>& callback = pcmCallback(channel);
    if (!callback.isSet()) {
        // Owned by the engine: the queued calls stop with it.
        callback.set([this, channel](const QByteArray& pcm) {
            startTask([this, pcm, channel](CancelToken) { return consumeRealtimePCM(pcm, channel); });
        });
    }
    return [sender = callback.sender()](const QByteArray& pcm) { sender(pcm); };
}

// Suspends only in its last statement and touches nothing of the engine afterwards, so it needs no
// check that the view model is still alive. A suspension added earlier would need one, and could
// also let a later buffer overtake this one.
QCoro::Task<> LiveEngine::consumeRealtimePCM(QByteArray pcm, CaptureChannel channel)
{
    // The buffer is dropped whole here: it reaches neither the archive nor the meters, and it
    // cannot wake the channel.
    if (vm_.isCoachSpeaking()) {
        co_return;
    }
    const Date now = vm_.clock().now();
    // The raw input is kept before anything else is done with it.
    if (const std::shared_ptr<RevalidationInputArchive>& archive = vm_.revalidationInputArchive()) {
        archive->append(pcm, channel);
    }
    // After a fall back to the chunked engine the session ends without a review, and no
    // connection will take held audio.
    const bool chunked = vm_.activeLiveEngine() == LiveInterpretationEngine::chunkedFallback;
    // Kept only for a review that can run: source repair on, a transcription model with a file
    // counterpart.
    if (!chunked && TranscriptPasses::sourceAudioReviewModel(vm_.settings())) {
        vm_.editSourceAudioBuffer([&](SourceAudioReviewBuffer& buffer) { buffer.append(pcm, channel); });
    }
    if (vm_.isRevalidationWorker()) {
        updateInputLevel(LiveAudioMixer::level(pcm), false);
    }

    // Measured on the raw buffer, ahead of the gate, so the peak and throughput of a sleeping
    // channel keep being updated.
    const float peak = ChannelWakeup::peak(pcm);
    PerChannel<SpeechWitness> witnesses = vm_.witnesses();
    SpeechWitness& witness = witnesses[channel];
    // Set for a silent buffer too, so a channel that delivers silence can be told from one that
    // delivers nothing; only a loud buffer moves lastSpeechAt.
    witness.isObserving = true;
    if (peak >= ChannelWakeup::loudPeak) {
        witness.lastSpeechAt = now;
    }
    vm_.setWitnesses(std::move(witnesses));
    vm_.editChannelPeaks([&](PerChannel<double>& peaks) { peaks[channel] = double(peak); });
    vm_.editChannelMeters([&](PerChannel<ThroughputMeter>& meters) {
        ThroughputMeter& meter = meters[channel];
        if (!pcm.isEmpty()) {
            meter.totalBytes += pcm.size();
            meter.samples.push_back({now, pcm.size()});
            meter.prune(now);
        }
    });

    QByteArray audio = pcm;
    // A channel without an entry has no gate and passes straight through. The test has to come
    // first, because the indexing below would create a gate for it.
    if (vm_.wakeups().contains(channel)) {
        bool woke = false;
        std::optional<QByteArray> passed;
        vm_.editWakeups([&](PerChannel<ChannelWakeup>& wakeups) {
            ChannelWakeup& gate = wakeups[channel];
            const bool wasAwake = gate.isAwake;
            // What the gate returns replaces the buffer for all later steps. The state before and
            // after the call is compared so that the wake-up is noted once, on the buffer that
            // causes it.
            passed = gate.consider(pcm);
            woke = !wasAwake && gate.isAwake;
        });
        if (woke) {
            noteChannelWoken(channel);
        }
        if (!passed) {
            co_return; // the gate keeps it: nothing sent, held or billed
        }
        audio = std::move(*passed);
    }

    // A client registered for this channel has priority; the single shared client serves channels
    // that have none of their own.
    auto translation = entry(vm_.realtimeClients(), channel);
    if (!translation) {
        translation = vm_.realtimeClient();
    }
    // With only one side connected the audio is held for both, so that the flush can give both the
    // same bytes. A source restart does not unregister the old client, so audio keeps going to the
    // fan-out, which parks it for the new stream.
    const bool hasSource = entry(vm_.openAISourceClients(), channel) || entry(vm_.geminiSourceClients(), channel);
    if (!translation || !hasSource) {
        if (!chunked) {
            holdUntilConnected(audio, channel);
        }
        co_return;
    }
    // Counts what is sent, not what is captured, and counts it once although several clients
    // receive it.
    vm_.setUnbilledAudioSeconds(vm_.unbilledAudioSeconds() + seconds(audio.size()));

    // Every send of this buffer is issued before the first suspension, so each socket gets a
    // channel's audio in capture order.
    translation->append(audio);
    auto fanOut = fanOutToGeminiSource(audio, channel);
    co_await std::move(fanOut);
}

void LiveEngine::holdUntilConnected(const QByteArray& pcm, CaptureChannel channel)
{
    vm_.editPendingPCM([&](PerChannel<QByteArray>& pending) { appendCapped(pending[channel], pcm); });
}

// Sends the audio held during the handshake. The buffer is moved out of the map before anything
// else, so a second call finds nothing and the same audio is not sent twice.
QCoro::Task<> LiveEngine::flushPendingPCM(CaptureChannel channel)
{
    QByteArray held;
    vm_.editPendingPCM([&](PerChannel<QByteArray>& pending) {
        if (const auto found = pending.find(channel); found != pending.end()) {
            held = std::move(found->second);
            pending.erase(found);
        }
    });
    if (held.isEmpty()) {
        co_return;
    }
    auto translation = entry(vm_.realtimeClients(), channel);
    if (!translation) {
        translation = vm_.realtimeClient();
    }
    if (!translation) {
        co_return; // nobody to send to: the held audio goes
    }
    vm_.setUnbilledAudioSeconds(vm_.unbilledAudioSeconds() + seconds(held.size()));
    translation->append(held);
    // The view model may be destroyed while the sends are pending, and the debug entry below needs
    // it.
    const QPointer<TranslatorViewModel> alive(&vm_);
    auto fanOut = fanOutToGeminiSource(held, channel);
    co_await std::move(fanOut);
    if (!alive) {
        co_return;
    }
    // Whole-number division rounds down, so 120,000 bytes are logged as 2 s; the seconds added
    // above keep the fraction.
    const qint64 wholeSeconds = held.size() / realtime_pcm::bytesPerSecond;
    vm_.addDebug(DebugEvent::Level::info, DebugEvent::Category::audio, QStringLiteral("补送握手期间的音频"),
                 QStringLiteral("channel: ") + toRaw(channel) + QStringLiteral(", ") + QString::number(wholeSeconds)
                     + QStringLiteral("s 左右"),
                 QStringLiteral("handshake_audio_flushed"));
}

// Gives one buffer to each source stream of the channel. It takes the audio by value because the
// coroutine can outlive the caller's buffer, and the local client pointer keeps the OpenAI client
// alive until its send is done.
QCoro::Task<> LiveEngine::fanOutToGeminiSource(QByteArray pcm, CaptureChannel channel)
{
    std::optional<QCoro::Task<>> openAISend;
    std::shared_ptr<OpenAIRealtimeTranscriptionClient> openAI;
    if (vm_.reconnectingSources().contains(channel)) {
        // Taken over by the next start of the channel's OpenAI source stream.
        vm_.editPendingSourcePCM([&](PerChannel<QByteArray>& pending) { appendCapped(pending[channel], pcm); });
    } else if ((openAI = entry(vm_.openAISourceClients(), channel))) {
        // Its first part queues the audio before it suspends.
        openAISend.emplace(openAI->append(pcm));
    }
    if (const auto gemini = entry(vm_.geminiSourceClients(), channel)) {
        // The Gemini stream takes 16 kHz audio: 0.1 s is 4,800 bytes at 24 kHz and about 3,200
        // after resampling. An empty result is not sent.
        if (const QByteArray pcm16k = PCM16Resampler::to16kFrom24k(pcm); !pcm16k.isEmpty()) {
            gemini->appendLivePCM16(pcm16k);
        }
    }
    // Awaited last, so that a slow OpenAI send does not hold back the Gemini copy of the same
    // buffer.
    if (openAISend) {
        co_await std::move(*openAISend);
    }
}

void LiveEngine::noteChannelWoken(CaptureChannel channel)
{
    vm_.editChannelWokenAt([&](PerChannel<Date>& woken) { woken[channel] = vm_.clock().now(); });
    vm_.addDebug(DebugEvent::Level::info, DebugEvent::Category::audio, QStringLiteral("这一路开始说话，音频开始送"),
                 QStringLiteral("channel: ") + toRaw(channel), QStringLiteral("channel_woken"));
}

// A wake-up is noted only for channels with a gate, so for the others the proof is a first
// sentence that is not blank. Without a transcript the answer is no.
bool LiveEngine::hasHeard(CaptureChannel channel) const
{
    if (vm_.channelWokenAt().contains(channel)) {
        return true;
    }
    const auto& transcript = vm_.liveTranscript();
    if (!transcript) {
        return false;
    }
    for (const Sentence& sentence : transcript->snapshot().sentences) {
        if (sentence.channel == channel && !text::isBlank(sentence.text)) {
            return true;
        }
    }
    return false;
}

// The order of the tests matters: a channel outside the capture mode is never reported as silent,
// and one that was heard does not become silent through time alone. At exactly 25 s an unheard
// channel is still waiting.
LiveEngine::SourceHealth LiveEngine::health(CaptureChannel channel) const
{
    const AudioCaptureMode mode = effectiveCaptureMode();
    if ((channel == CaptureChannel::microphone && mode == AudioCaptureMode::systemAudio)
        || (channel == CaptureChannel::system && mode == AudioCaptureMode::microphone)) {
        return SourceHealth::notCaptured;
    }
    if (hasHeard(channel)) {
        return SourceHealth::heard;
    }
    return vm_.activeSessionDuration() > silentAfterSeconds ? SourceHealth::silent : SourceHealth::waiting;
}

QString LiveEngine::firstResultBreakdown(CaptureChannel channel, Date anchor) const
{
    // A channel that has not woken or connected yields an empty time, which is passed on as such
    // instead of a made-up zero.
    const auto timeOf = [](const PerChannel<Date>& times, CaptureChannel key) -> std::optional<Date> {
        const auto found = times.find(key);
        return found == times.end() ? std::nullopt : std::optional<Date>(found->second);
    };
    return QStringLiteral("anchor→开始送音频: ") + ViewModelHelpers::span(timeOf(vm_.channelWokenAt(), channel), anchor)
           + QStringLiteral("\nanchor→socket就绪: ")
           + ViewModelHelpers::span(timeOf(vm_.channelConnectedAt(), channel), anchor) + QStringLiteral("\nchannel: ")
           + toRaw(channel);
}

} // namespace aurelin
