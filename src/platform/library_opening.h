#pragma once

#include <functional>
#include <mutex>

namespace aurelin {

// Marks a library being opened on this thread (loaded with what it brings, its plug-ins started)
// for as long as it lives. The process's end finalises every library loaded so far, and one that
// an opening still running then loads again (GLib's type system, the OpenMP runtime) would be
// initialised once more over its finalised state and abort the process. So the end waits for
// the openings in progress, and one that would begin after the end began never does: its thread
// waits for good.
//
// The wait is bounded (endWaitLimitSeconds), so that an opening held up on a stalled disk or a
// sound server that never answers cannot hold the end for good. An opening still running past it
// would have the process's destructors and the libraries' finalisers run under it (Qt
// Multimedia's list of sound devices deleted while the opening still makes it): there the end
// goes on without them, as _exit with the status exit was given, once stdio is flushed and what
// was handed to atEndWithoutDestructors has run. The wait is skipped where it could never end:
// on a thread that is opening a library itself (a library's constructor that ends the process)
// and in a child forked while openings ran (the threads that ran them were not copied).
inline constexpr double endWaitLimitSeconds = 5;

class LibraryOpening {
public:
    LibraryOpening();
    ~LibraryOpening();
    LibraryOpening(const LibraryOpening&) = delete;
    LibraryOpening& operator=(const LibraryOpening&) = delete;
};

// Runs fn at the process's end where it goes on without its destructors (above), in place of an
// end handler of the process's own that would then be skipped (removing a folder of its own);
// those registered later run first, as exit's handlers do. fn runs beside the opening still
// running, on the thread that called exit. Any thread, from the program's start on (a
// constructor function that runs before every initialiser may call it); at most
// endStepsLimit steps, those past it are refused (false).
inline constexpr int endStepsLimit = 8;
bool atEndWithoutDestructors(void (*fn)());

// Opens a library ahead of its first use, once per flag, on a thread of its own named name, so
// that the main thread never waits for it; what open returns (may be empty) is then called on the
// main thread from its event loop, or never once the application has ended. Call it on the main
// thread once the application object exists.
void openAhead(std::once_flag& once, const char* name, std::function<std::function<void()>()> open);

} // namespace aurelin
