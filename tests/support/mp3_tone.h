#pragma once

#include <QByteArray>

namespace aurelin::testing {

// A mono sine of the given length as MP3 data, as the speech services return it, encoded in
// memory at 44100 Hz. A failure of the test (and empty data) when this FFmpeg has no MP3 encoder.
[[nodiscard]] QByteArray mp3Tone(double seconds, double frequency);

} // namespace aurelin::testing
