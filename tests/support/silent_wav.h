#pragma once

#include <QByteArray>

namespace aurelin::testing {

// A mono 16-bit WAV file of seconds of silence at a low rate (500 Hz), so that hours of sound
// stay a few megabytes: enough for a service's fake to measure a length.
[[nodiscard]] QByteArray silentWav(double seconds);

} // namespace aurelin::testing
