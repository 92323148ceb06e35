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
// The wait is bounded (five seconds), so that an opening held up on a stalled disk cannot hold
// the end for good. It is skipped where it could never end: on a thread that is opening a library
// itself (a library's constructor that ends the process) and in a child forked while openings ran
// (the threads that ran them were not copied).
class LibraryOpening {
public:
    LibraryOpening();
    ~LibraryOpening();
    LibraryOpening(const LibraryOpening&) = delete;
    LibraryOpening& operator=(const LibraryOpening&) = delete;
};

// Opens a library ahead of its first use, once per flag, on a thread of its own named name, so
// that the main thread never waits for it; what open returns (may be empty) is then called on the
// main thread from its event loop, or never once the application has ended. Call it on the main
// thread once the application object exists.
void openAhead(std::once_flag& once, const char* name, std::function<std::function<void()>()> open);

} // namespace aurelin
