#pragma once

#include <QString>

namespace aurelin::testing {

// A mono 16-bit sine in a Sony Wave64 file: FFmpeg reads it (and states its exact length), the
// GStreamer media backend of Qt Multimedia has no plug-in for it here, so its player fails on
// it. False when not written.
bool writeWave64Tone(const QString& path, double seconds, double frequency);

} // namespace aurelin::testing
