// Linked into every program of the sanitized test build, ours in src/ too (CMakeLists.txt).
//
// GCC links UndefinedBehaviorSanitizer's runtime (libubsan) beside AddressSanitizer's (libasan),
// each with a copy of the sanitizers' common part. libubsan applies its log_path by calling
// __sanitizer_set_report_path, which the loader binds to libasan's copy, so its reports go to
// standard error and exit whatever log_path says; a child whose standard error and status nobody
// reads would fail nothing. Here libubsan's own copy of that call is looked up in libubsan
// itself and given the report file in the folder the test that started this program named
// (support/sanitizer_reports.h), the log_path that test handed down.

#include "sanitizer_reports.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace {

__attribute__((constructor(101))) void sendUndefinedBehaviorReportsToTheTestsFolder()
{
    const char* folder = std::getenv(aurelin::testing::childReportFolderVariable);
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    void* runtime = ::dlopen("libubsan.so.1", RTLD_NOLOAD | RTLD_LAZY);
    if (runtime == nullptr) {
        return;
    }
    // Looked up in libubsan and its dependencies, libubsan first: its own copy.
    const auto setReportPath = reinterpret_cast<void (*)(const char*)>(::dlsym(runtime, "__sanitizer_set_report_path"));
    if (setReportPath != nullptr) {
        setReportPath((std::string(folder) + '/' + aurelin::testing::childReportName).c_str());
    }
    ::dlclose(runtime);
}

} // namespace
