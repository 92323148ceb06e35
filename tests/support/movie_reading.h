#pragma once

// What the movie tests read back from a written file with libavformat and libavcodec: the
// streams, every packet with its time in ticks of 1/600 s, and decoded pictures.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace aurelin::testing {

struct MoviePacket {
    int stream = 0;
    std::int64_t pts = 0;      // ticks
    std::int64_t dts = 0;      // ticks
    std::int64_t duration = 0; // ticks
    double seconds = 0;        // pts in seconds, exactly
    QByteArray data;
};

struct MovieStream {
    int index = 0;
    QString codec;  // FFmpeg's name: "h264", "aac"
    QString kind;   // "video", "audio"
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
};

struct MovieContents {
    std::vector<MovieStream> streams;
    std::vector<MoviePacket> packets; // in file order
};

// Every stream and packet of a file; a failure of the test when it does not open.
[[nodiscard]] MovieContents readMovie(const QString& path);

// Each decoded picture of the file's first video stream as RGB, in display order, while each
// returns true; a failure of the test when the file has no video it can decode.
void forEachDecodedPicture(const QString& path, const std::function<bool(const QImage&)>& each);

// The mean colour of each decoded picture of the file's first video stream, in display order.
[[nodiscard]] std::vector<QColor> decodedPictureColours(const QString& path);

// The first decoded picture of the file's video; a null image when there is none.
[[nodiscard]] QImage firstDecodedPicture(const QString& path);

} // namespace aurelin::testing
