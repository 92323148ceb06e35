#include "views/onboarding/input_access_probe.h"

#include "audio/capture/readiness.h"

namespace aurelin {

QCoro::Task<bool> ReadinessInputAccessProbe::microphone()
{
    QCoro::Task<bool> asking = Readiness::request(Readiness::Step::microphone);
    const bool available = co_await std::move(asking);
    co_return available;
}

QCoro::Task<bool> ReadinessInputAccessProbe::systemAudio()
{
    QCoro::Task<bool> asking = Readiness::request(Readiness::Step::systemAudio);
    const bool available = co_await std::move(asking);
    co_return available;
}

} // namespace aurelin
