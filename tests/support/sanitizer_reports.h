#pragma once

namespace aurelin::testing {

// The sanitized test build's rules (docs/ARCHITECTURE.md §8). Each test program carries the
// runtime's options itself, so it runs alike through scripts/test, ctest by hand, test discovery
// or on its own.

// Hands the same options to every program a test starts (the real aurelin, the calendar reader,
// the stand-ins), with their reports written to a folder of this process's own, and adds the
// listener that fails a test at its end when a program it started made a report there, showing
// the report: either sanitizer's, whatever the test reads of that program (every program of the
// build has UndefinedBehaviorSanitizer follow log_path, support/undefined_behavior_log_path.cpp).
// A test program started by a test keeps what it was handed instead. Does nothing in a build
// without the sanitizers.
void installChildSanitizerReports();

// Names the report folder a test program hands down, which every program it starts is given
// beside the sanitizers' options. A test program started without it keeps a folder and a listener
// of its own, as under ctest.
inline constexpr const char* childReportFolderVariable = "AURELIN_CHILD_SANITIZER_REPORTS";

// The reports' file in that folder, as log_path names it (each report adds its process id).
inline constexpr const char* childReportName = "report";

} // namespace aurelin::testing
