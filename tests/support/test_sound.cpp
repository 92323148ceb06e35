/*
 * Gives tests a sound path they can measure: a generated sine is written as a WAV file and played
 * into a sink by a paplay child process, while recorded files or PCM come back as float samples
 * whose tone strength and silent gaps are computed. Decoding holds its FFmpeg objects in
 * unique_ptr, so an early return releases what was already opened. Questions about streams and
 * clients each run pactl afresh and match its JSON entries by process id. They show one moment
 * only, so a caller that expects a stream has to ask again until it appears.
 */
#include "test_sound.h"

#include "pcm_buffers.h"
#include "platform/ffmpeg_library.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string_view>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace aurelin::testing {
namespace {

// A 16-bit mono WAV image of a sine tone at 48000 Hz.
QByteArray toneWav(double frequency, double amplitude, double seconds)
{
    constexpr int rate = 48000;
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    }
    return monoWav(samples, rate);
}

} // namespace

QByteArray monoWav(const std::vector<float>& samples, int sampleRate)
{
    const auto frames = static_cast<quint32>(samples.size());
    // The buffer starts uninitialized, so the writes below have to cover all 44 header bytes as
    // well as the two bytes of each sample.
    QByteArray bytes(44 + 2 * static_cast<qsizetype>(frames), Qt::Uninitialized);
    char* out = bytes.data();
    auto put32 = [&](int offset, quint32 value) { qToLittleEndian(value, out + offset); };
    auto put16 = [&](int offset, quint16 value) { qToLittleEndian(value, out + offset); };
    std::memcpy(out, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 48000 frames give 96036 here, in an
    // image of 96044 bytes.
    put32(4, 36 + 2 * frames);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, static_cast<quint32>(sampleRate));
    put32(28, static_cast<quint32>(sampleRate * 2));
    put16(32, 2);
    put16(34, 16);
    std::memcpy(out + 36, "data", 4);
    put32(40, 2 * frames);
    for (quint32 i = 0; i < frames; ++i) {
        // Clamping keeps the scaled value inside 16 bits: 1.5 is stored as 32767 and -1.5 as
        // -32767, so -32768 never occurs.
        const float value = std::clamp(samples[i], -1.0f, 1.0f);
        qToLittleEndian(static_cast<qint16>(std::lround(value * 32767)), out + 44 + 2 * i);
    }
    return bytes;
}

namespace {

// FFmpeg's close and free calls take the address of a pointer and set it to null. These deleters
// pass their own parameter for that, as unique_ptr hands them a plain pointer.
struct FormatClose {
    void operator()(AVFormatContext* context) const { ffmpeg::avformat_close_input(&context); }
};
struct CodecFree {
    void operator()(AVCodecContext* context) const { ffmpeg::avcodec_free_context(&context); }
};
struct SwrFree {
    void operator()(SwrContext* context) const { ffmpeg::swr_free(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { ffmpeg::av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { ffmpeg::av_frame_free(&frame); }
};

} // namespace

bool hasTestSoundServer()
{
    return !qEnvironmentVariableIsEmpty("AURELIN_TEST_PULSE_DIR");
}

bool testSoundServerIsAlive()
{
    QFile pidFile(qEnvironmentVariable("AURELIN_TEST_PULSE_DIR") + QStringLiteral("/pid"));
    if (!pidFile.open(QIODevice::ReadOnly)) {
        return true; // not told which process it is: the tests' own connections will say
    }
    bool ok = false;
    const qint64 pid = pidFile.readAll().trimmed().toLongLong(&ok);
    // Not a process's number (0 or below would probe a process group): not told either.
    if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
        return true;
    }
    // Signal 0 delivers nothing and only asks whether the process exists. EPERM means that it does
    // but belongs to another user; errno counts only because kill has failed by then.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// When the WAV file cannot be written no process is started, so isPlaying() stays false. That is
// how a caller learns of the failure.
TonePlayer::TonePlayer(const QString& sink, double frequency, double amplitude, double seconds)
{
    const QString path = folder_.filePath(QStringLiteral("tone.wav"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(toneWav(frequency, amplitude, seconds)) < 0) {
        return;
    }
    // Closing flushes the buffered samples to disk before paplay opens the file by its path.
    file.close();
    process_.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, QStringLiteral("--latency-msec=2000"),
                                             QStringLiteral("--client-name=aurelin-test-tone"), path});
    // This waits for the process, not for its stream: the sink input shows up on the server some
    // time later.
    process_.waitForStarted();
}

// The player is ended and reaped here, before folder_ goes and takes the WAV file with it.
TonePlayer::~TonePlayer()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
    }
}

std::vector<float> DecodedAudio::channel(int index) const
{
    std::vector<float> out;
    // This check also covers a default-constructed value: with channels at 0 no index passes, so
    // the loop below never steps by 0. For stereo, index 1 picks samples 1, 3, 5 and so on.
    if (index < 0 || index >= channels) {
        return out;
    }
    out.reserve(frames());
    for (std::size_t i = static_cast<std::size_t>(index); i < samples.size(); i += static_cast<std::size_t>(channels)) {
        out.push_back(samples[i]);
    }
    return out;
}

std::optional<DecodedAudio> decodeAudioFile(const QString& path)
{
    AVFormatContext* opened = nullptr;
    if (ffmpeg::avformat_open_input(&opened, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
        return std::nullopt;
    }
    // Ownership starts only after a successful open, because avformat_open_input frees the context
    // itself when it fails.
    std::unique_ptr<AVFormatContext, FormatClose> format(opened);
    if (ffmpeg::avformat_find_stream_info(format.get(), nullptr) < 0) {
        return std::nullopt;
    }
    const AVCodec* codec = nullptr;
    const int stream = ffmpeg::av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || codec == nullptr) {
        return std::nullopt;
    }
    std::unique_ptr<AVCodecContext, CodecFree> decoder(ffmpeg::avcodec_alloc_context3(codec));
    if (!decoder || ffmpeg::avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar) < 0
        || ffmpeg::avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return std::nullopt;
    }

    DecodedAudio audio;
    audio.sampleRate = decoder->sample_rate;
    audio.channels = decoder->ch_layout.nb_channels;
    SwrContext* allocated = nullptr;
    // Layout and rate are the same on both sides, so only the sample format changes, to
    // interleaved float. The frame count therefore stays as it was, and drain can size its output
    // by nb_samples.
    if (ffmpeg::swr_alloc_set_opts2(&allocated, &decoder->ch_layout, AV_SAMPLE_FMT_FLT, decoder->sample_rate, &decoder->ch_layout,
                            decoder->sample_fmt, decoder->sample_rate, 0, nullptr)
        < 0) {
        return std::nullopt;
    }
    std::unique_ptr<SwrContext, SwrFree> converter(allocated);
    if (ffmpeg::swr_init(converter.get()) < 0) {
        return std::nullopt;
    }

    // An MP4 track says how long its sound is; the AAC encoder's padding after it is decoded
    // with the last packet and cut here (its priming FFmpeg skips by itself).
    std::int64_t remaining = -1;
    const AVStream* track = format->streams[stream];
    // FFmpeg's demuxer name is a comma-separated list of formats that includes mp4, hence the
    // search instead of a comparison. Other containers leave remaining at -1, which means no
    // limit.
    if (std::string_view(format->iformat->name).find("mp4") != std::string_view::npos && track->duration != AV_NOPTS_VALUE
        && track->duration >= 0) {
        // Converts the duration from track ticks to sample frames: 1500 ticks of 1/1000 s at 48000
        // Hz become 72000.
        remaining = ffmpeg::av_rescale_q(track->duration, track->time_base, AVRational{1, decoder->sample_rate});
    }

    std::unique_ptr<AVPacket, PacketFree> packet(ffmpeg::av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(ffmpeg::av_frame_alloc());
    // Takes every frame the decoder has ready, since one packet may yield none or several, and
    // appends the converted samples to audio.
    auto drain = [&]() {
        while (ffmpeg::avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            const std::size_t at = audio.samples.size();
            // Makes room for the whole frame first; the second resize cuts it back to what was
            // converted and kept.
            audio.samples.resize(at + static_cast<std::size_t>(frame->nb_samples * audio.channels));
            auto* out = reinterpret_cast<uint8_t*>(audio.samples.data() + at);
            const int converted = ffmpeg::swr_convert(converter.get(), &out, frame->nb_samples,
                                              const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            // A failed conversion returns a negative number and so adds no samples.
            std::int64_t kept = std::max(0, converted);
            if (remaining >= 0) {
                // With 1000 frames remaining and 1024 converted, 1000 are kept and remaining drops
                // to 0, after which later frames add nothing.
                kept = std::min(kept, remaining);
                remaining -= kept;
            }
            audio.samples.resize(at + static_cast<std::size_t>(kept * audio.channels));
            ffmpeg::av_frame_unref(frame.get());
        }
    };
    while (ffmpeg::av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream) {
            ffmpeg::avcodec_send_packet(decoder.get(), packet.get());
            drain();
        }
        // Each packet read holds a reference to its data, which has to be dropped before the next
        // read reuses the packet, also for streams that are skipped.
        ffmpeg::av_packet_unref(packet.get());
    }
    // A null packet tells the decoder that the input has ended, so the last drain gets the frames
    // it still held back.
    ffmpeg::avcodec_send_packet(decoder.get(), nullptr);
    drain();
    return audio;
}

double toneAmplitude(std::span<const float> samples, double sampleRate, double frequency)
{
    if (samples.empty() || sampleRate <= 0) {
        return 0;
    }
    double real = 0;
    double imaginary = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate;
        real += samples[i] * std::cos(phase);
        imaginary += samples[i] * std::sin(phase);
    }
    return 2 * std::hypot(real, imaginary) / static_cast<double>(samples.size());
}

namespace {

// The tone's amplitude in each consecutive block of `blockSeconds`; the whole span as one block
// when it is shorter than two.
std::vector<double> blockAmplitudes(std::span<const float> samples, double sampleRate, double frequency, double blockSeconds)
{
    // At least one sample per block, or the loop below would never advance. A block of 0.1 s at
    // 48000 Hz is 4800 samples.
    const auto block = static_cast<std::size_t>(std::max(1.0, blockSeconds * sampleRate));
    if (samples.size() < 2 * block) {
        return {toneAmplitude(samples, sampleRate, frequency)};
    }
    std::vector<double> out;
    // Samples after the last full block are left out: 10000 samples in blocks of 4800 give two
    // readings and drop 400.
    for (std::size_t at = 0; at + block <= samples.size(); at += block) {
        out.push_back(toneAmplitude(samples.subspan(at, block), sampleRate, frequency));
    }
    return out;
}

} // namespace

double bestToneAmplitude(std::span<const float> samples, double sampleRate, double frequency, double blockSeconds)
{
    const std::vector<double> amplitudes = blockAmplitudes(samples, sampleRate, frequency, blockSeconds);
    // The list has at least one entry even for an empty span, which reads as a single block of
    // amplitude 0, so there is a maximum to dereference.
    return *std::max_element(amplitudes.begin(), amplitudes.end());
}

int silentGaps(std::span<const float> samples, double sampleRate, double level, double minimumSeconds)
{
    const auto minimum = static_cast<std::size_t>(std::max(1.0, minimumSeconds * sampleRate));
    int gaps = 0;
    std::size_t run = 0;
    for (const float sample : samples) {
        run = std::abs(sample) < level ? run + 1 : 0;
        // Equality counts a run once, at the moment it becomes long enough: with a minimum of 48
        // samples, a run of 200 adds one gap at its 48th sample. A run still open at the end of
        // the span counts too.
        if (run == minimum) {
            ++gaps;
        }
    }
    return gaps;
}

std::vector<float> floatsOfRealtimePcm(const QByteArray& pcm)
{
    std::vector<float> out;
    for (const qint16 sample : test::samplesOf(pcm)) {
        // Divides by the same 32767 that monoWav multiplies by, so full scale comes back as 1; a
        // sample of -32768 lands just below -1.
        out.push_back(static_cast<float>(sample) / 32767.0f);
    }
    return out;
}

namespace {

// pactl's list of one kind of object; nothing when pactl fails.
std::optional<QJsonArray> soundServerObjects(const QString& kind)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("--format=json"), QStringLiteral("list"), kind});
    // waitForFinished is also false when pactl could not be started, so a missing program ends up
    // here as well.
    if (!pactl.waitForFinished(30000) || pactl.exitCode() != 0) {
        return std::nullopt;
    }
    return QJsonDocument::fromJson(pactl.readAllStandardOutput()).array();
}

bool belongsTo(const QJsonValue& item, qint64 pid)
{
    // The process id is compared as text because the property is read as a string. An entry
    // without it gives an empty string, which matches no pid.
    return item[QStringLiteral("properties")][QStringLiteral("application.process.id")].toString() == QString::number(pid);
}

// The first playback stream of process pid; nothing when it has none.
std::optional<QJsonValue> playbackStream(qint64 pid)
{
    // A failed pactl run becomes an empty list here, so callers cannot tell it from a process
    // without a stream.
    for (const QJsonValue& item : soundServerObjects(QStringLiteral("sink-inputs")).value_or(QJsonArray())) {
        if (belongsTo(item, pid)) {
            return item;
        }
    }
    return std::nullopt;
}

} // namespace

qint64 playbackStreamOfProcess(qint64 pid)
{
    const std::optional<QJsonValue> stream = playbackStream(pid);
    return stream ? (*stream)[QStringLiteral("index")].toInteger(-1) : -1;
}

bool playbackStreamIsCorked(qint64 pid)
{
    const std::optional<QJsonValue> stream = playbackStream(pid);
    return stream && (*stream)[QStringLiteral("corked")].toBool();
}

bool hasSoundServerClient(qint64 pid, const QString& namePrefix)
{
    const std::optional<QJsonArray> clients = soundServerObjects(QStringLiteral("clients"));
    return clients && std::any_of(clients->begin(), clients->end(), [&](const QJsonValue& item) {
               return belongsTo(item, pid)
                      && item[QStringLiteral("properties")][QStringLiteral("application.name")].toString().startsWith(namePrefix);
           });
}

int soundServerObjectsOfThisProcess(const QString& kind)
{
    const std::optional<QJsonArray> objects = soundServerObjects(kind);
    // Returning -1 keeps a failed listing apart from a true count of 0.
    if (!objects) {
        return -1;
    }
    return static_cast<int>(std::count_if(objects->begin(), objects->end(),
                                          [](const QJsonValue& item) { return belongsTo(item, ::getpid()); }));
}

} // namespace aurelin::testing
