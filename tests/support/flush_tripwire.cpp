/*
 * Fails a test whose main thread flushed a file, by reaching through dlsym for three C functions
 * that a preloaded library may bring into the process. The pointers are looked up once and shared
 * by the listener, which arms before a test and judges after it, and by the scoped guard, which
 * raises and lowers a count of intended flushes. Without the library, no listener is installed and
 * the guard does nothing.
 */
#include "support/flush_tripwire.h"

#include <dlfcn.h>

#include <cstddef>

#include <gtest/gtest.h>

namespace aurelin::testing {

namespace {

struct Tripwire {
    void (*arm)(int) = nullptr;
    int (*mean)(int) = nullptr;
    int (*noted)(char*, std::size_t) = nullptr;

    [[nodiscard]] bool loaded() const { return arm && mean && noted; }
};

const Tripwire& tripwire()
{
    static const Tripwire found = [] {
        Tripwire t;
        t.arm = reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, "aurelin_flush_tripwire_arm"));
        t.mean = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_DEFAULT, "aurelin_flush_tripwire_mean"));
        t.noted = reinterpret_cast<int (*)(char*, std::size_t)>(::dlsym(RTLD_DEFAULT, "aurelin_flush_tripwire_noted"));
        return t;
    }();
    return found;
}

class TripwireListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { tripwire().arm(1); }

    // Called before the test stops collecting failures, its fixture already gone.
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        char lines[8192];
        const int count = tripwire().noted(lines, sizeof lines);
        // The count and the lines are read first, because arming or disarming sets the noted count
        // back to zero.
        tripwire().arm(0);
        if (count > 0) {
            ADD_FAILURE() << "the main thread flushed " << count
                          << " time(s) (a window's thread must never wait on the disk; a test that means "
                             "to flush there says so with MainThreadFlushesMeant):\n"
                          << lines;
        }
    }
};

} // namespace

void installFlushTripwire()
{
    // The listener calls the pointers unchecked, so it may be installed only when all three were
    // found.
    if (!tripwire().loaded()) {
        return;
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new TripwireListener);
}

bool flushTripwireLoaded()
{
    return tripwire().loaded();
}

MainThreadFlushesMeant::MainThreadFlushesMeant()
{
    if (tripwire().loaded()) {
        tripwire().mean(1);
    }
}

MainThreadFlushesMeant::~MainThreadFlushesMeant()
{
    if (tripwire().loaded()) {
        tripwire().mean(-1);
    }
}

} // namespace aurelin::testing
