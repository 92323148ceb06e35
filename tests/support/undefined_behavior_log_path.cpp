// Linked into every program of the sanitized test build, ours in src/ too (CMakeLists.txt).
//
// GCC links UndefinedBehaviorSanitizer's runtime (libubsan) beside AddressSanitizer's (libasan),
// each with a copy of the sanitizers' common part. libubsan applies its log_path by calling
// __sanitizer_set_report_path, which the loader binds to libasan's copy, so its reports go to
// standard error and exit whatever log_path says; a child whose standard error and status nobody
// reads would fail nothing. Here libubsan's own copy of that call is looked up in libubsan
// itself and given the log_path its options name, read as the runtime reads them: the program's
// default options, then UBSAN_OPTIONS.

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" __attribute__((weak)) const char* __ubsan_default_options();

namespace {

// The sanitizers' flag syntax: name=value pairs apart by spaces, commas, colons or line ends; a
// value may be quoted. The last log_path wins.
void readLogPath(const char* options, std::string& path)
{
    const auto apart = [](char c) { return c == ' ' || c == ',' || c == ':' || c == '\n' || c == '\t' || c == '\r'; };
    const char* at = options;
    while (at != nullptr && *at != '\0') {
        while (apart(*at)) {
            ++at;
        }
        const char* nameStart = at;
        while (*at != '\0' && *at != '=' && !apart(*at)) {
            ++at;
        }
        if (*at != '=') {
            return; // the runtime refuses such options itself
        }
        const std::string name(nameStart, at);
        ++at;
        std::string value;
        if (*at == '\'' || *at == '"') {
            const char quote = *at++;
            const char* end = std::strchr(at, quote);
            if (end == nullptr) {
                return;
            }
            value.assign(at, end);
            at = end + 1;
        } else {
            const char* valueStart = at;
            while (*at != '\0' && !apart(*at)) {
                ++at;
            }
            value.assign(valueStart, at);
        }
        if (name == "log_path") {
            path = value;
        }
    }
}

__attribute__((constructor(101))) void sendUndefinedBehaviorReportsToTheirLogPath()
{
    void* runtime = ::dlopen("libubsan.so.1", RTLD_NOLOAD | RTLD_LAZY);
    if (runtime == nullptr) {
        return;
    }
    // Looked up in libubsan and its dependencies, libubsan first: its own copy.
    const auto setReportPath = reinterpret_cast<void (*)(const char*)>(::dlsym(runtime, "__sanitizer_set_report_path"));
    std::string path;
    if (__ubsan_default_options != nullptr) {
        readLogPath(__ubsan_default_options(), path);
    }
    readLogPath(std::getenv("UBSAN_OPTIONS"), path);
    if (setReportPath != nullptr && !path.empty()) {
        setReportPath(path.c_str());
    }
    ::dlclose(runtime);
}

} // namespace
