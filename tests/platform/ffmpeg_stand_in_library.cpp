// Stands in for the last of FFmpeg's libraries that an opening loads, put on the loader's path
// under that library's name by the FFmpeg library tests. Its constructor runs inside the opening:
// - AURELIN_STAND_IN_REPORT_FD: it writes 'h' there when it starts and 'd' when it returns;
// - AURELIN_STAND_IN_RELEASE_FD: between the two it waits until a byte can be read there;
// - AURELIN_STAND_IN_EXIT_STATUS: it ends the process with exit() and this status instead.
// Without these it does nothing.

#include <cstdlib>
#include <unistd.h>

namespace {

int descriptor(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? -1 : std::atoi(value);
}

void tell(int report, char what)
{
    if (report >= 0) {
        (void)!::write(report, &what, 1);
    }
}

__attribute__((constructor)) void heldWhileOpening()
{
    const int report = descriptor("AURELIN_STAND_IN_REPORT_FD");
    tell(report, 'h');
    if (const int release = descriptor("AURELIN_STAND_IN_RELEASE_FD"); release >= 0) {
        char byte = 0;
        while (::read(release, &byte, 1) < 0) {
        }
    }
    if (const char* status = std::getenv("AURELIN_STAND_IN_EXIT_STATUS")) {
        std::exit(std::atoi(status));
    }
    tell(report, 'd');
}

} // namespace
