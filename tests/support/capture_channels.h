#pragma once

#include "records/enumerations.h"

// Short names for the two channels, which most transcript and session tests spell many times.
// A test takes the ones it uses with `using aurelin::testing::mic;`.
namespace aurelin::testing {

inline constexpr CaptureChannel mic = CaptureChannel::microphone;
inline constexpr CaptureChannel microphone = CaptureChannel::microphone;
inline constexpr CaptureChannel sys = CaptureChannel::system;
inline constexpr CaptureChannel system = CaptureChannel::system;

} // namespace aurelin::testing
