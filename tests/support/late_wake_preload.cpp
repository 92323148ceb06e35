// A library for LD_PRELOAD that makes one sleep of a program wake late, as a loaded machine wakes a
// thread late: a sleep to the moment AURELIN_LATE_WAKE_AT names (seconds on the steady clock
// CLOCK_BOOTTIME, as "%.17g" of the double the program sleeps to, which it turns into the
// absolute time it asks clock_nanosleep for) returns AURELIN_LATE_WAKE_SECONDS past that moment.
// Every other sleep is left alone. The variables are read at each sleep, so that the program may
// name the moment itself before it sleeps. Loaded into other programs, so built without the
// sanitizers.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>

namespace {

using ClockNanosleep = int (*)(clockid_t, int, const struct timespec*, struct timespec*);

ClockNanosleep real()
{
    static const auto found = reinterpret_cast<ClockNanosleep>(::dlsym(RTLD_NEXT, "clock_nanosleep"));
    return found;
}

// The absolute time a program sleeping to `at` asks for, as it turns a moment into one.
timespec asked(double at)
{
    timespec moment{};
    moment.tv_sec = time_t(std::floor(at));
    moment.tv_nsec = long((at - std::floor(at)) * 1e9);
    return moment;
}

bool isTheLateOne(clockid_t clock, int flags, const timespec* request, double* late)
{
    if (clock != CLOCK_BOOTTIME || (flags & TIMER_ABSTIME) == 0 || request == nullptr) {
        return false;
    }
    const char* at = std::getenv("AURELIN_LATE_WAKE_AT");
    const char* by = std::getenv("AURELIN_LATE_WAKE_SECONDS");
    if (at == nullptr || by == nullptr) {
        return false;
    }
    const timespec named = asked(std::strtod(at, nullptr));
    *late = std::strtod(by, nullptr);
    return named.tv_sec == request->tv_sec && named.tv_nsec == request->tv_nsec;
}

} // namespace

extern "C" int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request, struct timespec* remain)
{
    double late = 0;
    if (!isTheLateOne(clock, flags, request, &late)) {
        return real()(clock, flags, request, remain);
    }
    const double wake = double(request->tv_sec) + double(request->tv_nsec) / 1e9 + late;
    timespec later{};
    later.tv_sec = time_t(std::floor(wake));
    later.tv_nsec = long((wake - std::floor(wake)) * 1e9);
    while (real()(clock, TIMER_ABSTIME, &later, nullptr) == EINTR) {
    }
    return 0;
}
