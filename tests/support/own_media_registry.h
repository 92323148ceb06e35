#pragma once

// Included by the test programs' mains only.
//
// Each test process gives the media backend (GStreamer) a plug-in registry of its own that does
// not exist yet, as on a machine that never played sound: a test that plays sound starts the
// backend with the registry's scan and flushed write, every run, whichever test comes first.
// A process that never plays sound never starts the backend and writes nothing. The folder is
// named at the process's start, before any thread, and goes at its end, after the end's wait for
// a backend start still running (platform/library_opening.h), and so where a start still running
// past that wait has the end go on without its handlers.

#include "platform/library_opening.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/random.h>
#include <unistd.h>

namespace aurelin::testing::ownMediaRegistry {

// Plain data: the removal runs after the destructors of the process's other globals.
static char folder[4096];
static pid_t owner = 0;

static void removeFolder()
{
    if (::getpid() == owner && folder[0] != '\0') {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

// Runs before every namespace-scope initialiser, so the removal registered here runs after the
// end handlers registered by those.
__attribute__((constructor(101))) static void name()
{
    unsigned char random[16];
    if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
        return;
    }
    std::string token;
    for (const unsigned char byte : random) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        token += hex;
    }
    std::error_code failed;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(failed);
    if (failed) {
        return;
    }
    // Made by GStreamer when it writes the registry, so only a process that plays sound makes it.
    const std::string named = (temporary / ("aurelin-media-registry-" + token)).string();
    if (named.size() >= sizeof folder) {
        return;
    }
    std::strcpy(folder, named.c_str());
    owner = ::getpid();
    ::setenv("GST_REGISTRY", (named + "/registry.bin").c_str(), 1);
    std::atexit(removeFolder);
    (void)aurelin::atEndWithoutDestructors(removeFolder);
}

} // namespace aurelin::testing::ownMediaRegistry
