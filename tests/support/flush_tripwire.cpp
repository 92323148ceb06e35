#include "support/flush_tripwire.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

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

// The suites whose tests flushed on the main thread when the tripwire came in: writes being moved
// off the window's thread, and fixtures yet to say that they mean their flushes. Their flushes
// do not fail them yet; each leaves this list as it is cleared, and the list then goes.
constexpr std::string_view flushingSuitesToClear[] = {
    "HistoryRevalidationControllerTest", "HistoryRevalidationPreparationTest",
    "HistoryRevalidationRunRealTimeTest", "HistoryRevalidationRunSettingsTest",
    "HistoryRevalidationRunTest", "HistoryRevalidationViewRunTest", "HistoryRevalidationViewTest",
    "RevalidationResultsViewTest", "WindowToolbarTest",
};

bool clearedOfFlushes(const ::testing::TestInfo& test)
{
    return std::find(std::begin(flushingSuitesToClear), std::end(flushingSuitesToClear),
                     std::string_view(test.test_suite_name()))
           == std::end(flushingSuitesToClear);
}

class TripwireListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { tripwire().arm(1); }

    // Called before the test stops collecting failures, its fixture already gone.
    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        char lines[8192];
        const int count = tripwire().noted(lines, sizeof lines);
        tripwire().arm(0);
        if (count > 0 && clearedOfFlushes(test)) {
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
