#pragma once

#include <QString>

namespace aurelin::testing {

// Places of this build that tests reach at run time. They are compiled into one generated file
// instead of every test's compiler command line, so that a build in another folder (a fresh
// clone, a second work tree) reuses the compiled tests from the compiler cache.

// Where tests write pictures for people to look at.
[[nodiscard]] QString testArtefactsFolder();
// The built `aurelin` program.
[[nodiscard]] QString applicationExecutable();
// scripts/package of the source tree.
[[nodiscard]] QString packageScript();
// The stand-in for the GitHub command-line tool.
[[nodiscard]] QString fakeGhProgram();
// The built aurelin-calendar-reader, which calendar stores read each file with.
[[nodiscard]] QString calendarReaderProgram();
// The stand-in for the application at the update's exit (tests/update/update_stand_in_main.cpp).
[[nodiscard]] QString updateStandInProgram();
// A shared library that stands in for one of FFmpeg's inside an opening
// (tests/platform/ffmpeg_stand_in_library.cpp).
[[nodiscard]] QString ffmpegStandInLibrary();
// The LD_PRELOAD library that fails or holds up flushes (support/flush_faults_preload.cpp).
[[nodiscard]] QString flushFaultsLibrary();
// The LD_PRELOAD library that holds a program's main thread (support/main_thread_hold_preload.cpp).
[[nodiscard]] QString mainThreadHoldLibrary();
// The LD_PRELOAD library that lines up two libraries' first uses of libgcrypt
// (support/crypto_start_race_preload.cpp).
[[nodiscard]] QString cryptoStartRaceLibrary();
// The LD_PRELOAD library that makes one sleep of a program wake late (support/late_wake_preload.cpp).
[[nodiscard]] QString lateWakeLibrary();

} // namespace aurelin::testing
