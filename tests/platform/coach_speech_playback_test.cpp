#include "platform/ffmpeg_handles.h"
#include "platform/qt_queue_player.h"
#include "records/coach_speech_player.h"

#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <memory>
#include <numbers>

using namespace aurelin;

namespace {

using ffmpeg::CodecContextFree;
using ffmpeg::FrameFree;
using ffmpeg::PacketFree;

// An output written to a memory buffer, which the shared owners do not cover.
struct FormatContextFree {
    void operator()(AVFormatContext* format) const
    {
        if (format->pb) {
            uint8_t* buffer = nullptr;
            avio_close_dyn_buf(format->pb, &buffer);
            av_free(buffer);
        }
        avformat_free_context(format);
    }
};

// A tone of the given length as MP3 data, like the speech services return, encoded in memory.
QByteArray mp3Tone(double seconds, double frequency)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP3);
    if (!codec) {
        ADD_FAILURE() << "no MP3 encoder in this FFmpeg";
        return {};
    }
    std::unique_ptr<AVCodecContext, CodecContextFree> encoder(avcodec_alloc_context3(codec));
    encoder->sample_rate = 44100;
    encoder->sample_fmt = AV_SAMPLE_FMT_S16P;
    encoder->bit_rate = 64000;
    encoder->time_base = AVRational{1, encoder->sample_rate};
    av_channel_layout_default(&encoder->ch_layout, 1);
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0) {
        ADD_FAILURE() << "cannot open the MP3 encoder";
        return {};
    }

    AVFormatContext* rawFormat = nullptr;
    avformat_alloc_output_context2(&rawFormat, nullptr, "mp3", nullptr);
    std::unique_ptr<AVFormatContext, FormatContextFree> format(rawFormat);
    AVStream* stream = avformat_new_stream(format.get(), nullptr);
    avcodec_parameters_from_context(stream->codecpar, encoder.get());
    stream->time_base = encoder->time_base;
    if (avio_open_dyn_buf(&format->pb) < 0 || avformat_write_header(format.get(), nullptr) < 0) {
        ADD_FAILURE() << "cannot start the MP3 stream";
        return {};
    }

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    const auto writePackets = [&] {
        while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            av_interleaved_write_frame(format.get(), packet.get());
        }
    };
    const int total = int(seconds * encoder->sample_rate);
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    for (int done = 0; done < total; done += frame->nb_samples) {
        av_frame_unref(frame.get());
        frame->format = encoder->sample_fmt;
        frame->sample_rate = encoder->sample_rate;
        frame->nb_samples = std::min(encoder->frame_size, total - done);
        av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        av_frame_get_buffer(frame.get(), 0);
        auto* samples = reinterpret_cast<int16_t*>(frame->data[0]);
        for (int i = 0; i < frame->nb_samples; ++i) {
            samples[i] = int16_t(8000 * std::sin(2 * std::numbers::pi * frequency * (done + i) / encoder->sample_rate));
        }
        frame->pts = done;
        avcodec_send_frame(encoder.get(), frame.get());
        writePackets();
    }
    avcodec_send_frame(encoder.get(), nullptr);
    writePackets();
    av_write_trailer(format.get());

    uint8_t* buffer = nullptr;
    const int size = avio_close_dyn_buf(format->pb, &buffer);
    format->pb = nullptr;
    QByteArray data(reinterpret_cast<const char*>(buffer), size);
    av_free(buffer);
    return data;
}

bool haveTestSoundServer()
{
    return !qEnvironmentVariableIsEmpty("AURELIN_TEST_PULSE_DIR");
}

// Real playback on the test sound server. It takes several seconds: besides the clips' own
// 0.9 s, the null sink renders in blocks of up to 2 s, which delays each stream's start and end.
TEST(CoachSpeechPlaybackTest, ThreeClipsPlayInSegmentOrderAndFinishOnce)
{
    if (!haveTestSoundServer()) {
        GTEST_SKIP() << "needs the test sound server of scripts/test";
    }
    const std::vector<QByteArray> clips{mp3Tone(0.3, 440), mp3Tone(0.3, 660), mp3Tone(0.3, 880)};
    for (const QByteArray& clip : clips) {
        ASSERT_GT(clip.size(), 1000);
    }

    QTemporaryDir folder;
    SystemClock clock;
    QtQueuePlayer queue;
    CoachSpeechPlayer player(queue, clock, folder.path());

    QStringList events;
    std::map<QUuid, int> segmentOfClip;
    std::map<QUuid, Date> startOfClip;
    int finished = 0;
    player.onClipStarted = [&](const QUuid& id, const QUrl& url, Date startedAt) {
        const QByteArray content = readWholeFile(url.toLocalFile()).value_or(QByteArray());
        const auto segment = std::find(clips.begin(), clips.end(), content);
        ASSERT_NE(segment, clips.end()) << "played a file that is no clip";
        segmentOfClip[id] = int(segment - clips.begin());
        startOfClip[id] = startedAt;
        events << QStringLiteral("start %1").arg(segmentOfClip[id]);
    };
    player.onClipEnded = [&](const QUuid& id, Date endedAt, double played) {
        ASSERT_TRUE(segmentOfClip.contains(id));
        events << QStringLiteral("end %1").arg(segmentOfClip[id]);
        EXPECT_NEAR(played, 0.3, 0.1) << "clip " << segmentOfClip[id];
        EXPECT_NEAR(endedAt.secondsSince(startOfClip[id]), played, 1e-6);
    };
    player.onFinished = [&] { ++finished; };

    const int generation = player.begin(3);
    player.supply(clips[2], 2, generation);
    player.supply(clips[0], 0, generation);
    player.supply(clips[1], 1, generation);

    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished > 0; }, 20000)) << events.join(", ").toStdString();
    EXPECT_GT(elapsed.elapsed(), 800) << "three clips of 0.3 s really played";
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(events.join(QStringLiteral(", ")).toStdString(), "start 0, end 0, start 1, end 1, start 2, end 2");
    EXPECT_EQ(queue.currentItem(), nullptr);

    player.stop();
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
}

// About a second and a half: the clip's stream waits for the null sink's next block.
TEST(QtQueuePlayerTest, AnUnplayableFileIsPassedOver)
{
    if (!haveTestSoundServer()) {
        GTEST_SKIP() << "needs the test sound server of scripts/test";
    }
    QTemporaryDir folder;
    const QString broken = QDir(folder.path()).filePath(QStringLiteral("broken.mp3"));
    const QString clip = QDir(folder.path()).filePath(QStringLiteral("clip.mp3"));
    ASSERT_FALSE(writeFileAtomically(broken, QByteArray("{\"error\":\"quota\"}")));
    ASSERT_FALSE(writeFileAtomically(clip, mp3Tone(0.3, 440)));

    QtQueuePlayer queue;
    EXPECT_EQ(queue.rate(), 0);
    queue.insertAtEnd(QUrl::fromLocalFile(broken));
    const QueuePlayer::ItemPointer playable = queue.insertAtEnd(QUrl::fromLocalFile(clip));
    queue.play();
    EXPECT_EQ(queue.rate(), 1);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return queue.currentItem() == playable && playable->currentTime() > 0
                && queue.timeControlStatus() == QueuePlayer::TimeControlStatus::playing;
        },
        10000));

    queue.pause();
    queue.removeAllItems();
    EXPECT_EQ(queue.currentItem(), nullptr);
    EXPECT_EQ(queue.timeControlStatus(), QueuePlayer::TimeControlStatus::paused);
    EXPECT_GT(playable->currentTime(), 0) << "a removed item keeps the time it played";
}

} // namespace
