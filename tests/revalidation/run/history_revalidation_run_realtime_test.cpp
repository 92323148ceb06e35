#include "revalidation/run/revalidation_run_fixture.h"

#include "support/qstring_printer.h"

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

class HistoryRevalidationRunRealTimeTest : public support::RevalidationRunFixture {};

// The one check of the pacing against real time: the run's own waits on the system clock keep
// the input on its timeline. Takes the input's two seconds and the worker's finish.
TEST_F(HistoryRevalidationRunRealTimeTest, ARunOnTheSystemClockKeepsItsInputOnTime)
{
    writeArchive(2.0);
    writeAudio(2.0);
    SystemClock clock;
    ViewModelEnvironment workerEnvironment{clock, vm.temp.defaults(), vm.endpoints, vm.processEnvironment,
                                           vm.supportFolder(), vm.keychain, true};
    workerEnvironment.openAudioPlayer = vm.audioPlayers.opener();
    RevalidationEnvironment environment{clock, players.opener(), picker, fileWrites};
    environment.makeWorker = RevalidationEnvironment::workerFactory(workerEnvironment);
    environment.openMonitorStream = [this]() -> std::unique_ptr<PcmPlaybackStream> {
        auto stream = std::make_unique<support::ManualPlaybackStream>();
        streams.push_back(stream.get());
        return stream;
    };
    support::RunController controller(source(), environment);
    support::awaitTask(controller.prepare());
    ASSERT_FALSE(controller.error());

    controller.start();
    ASSERT_TRUE(support::waitUntil([&] { return !controller.isRunning(); }, 30000));
    ASSERT_FALSE(controller.runs().empty());
    const RevalidationRun& run = controller.runs().back();
    EXPECT_TRUE(run.status == RevalidationRun::Status::complete || run.status == RevalidationRun::Status::incomplete)
        << run.error.value_or(QString()).toStdString();
    ASSERT_TRUE(run.maxInputLagSeconds);
    EXPECT_LT(*run.maxInputLagSeconds, 0.5);
    EXPECT_EQ(controller.progress(), 1.0);
}

} // namespace
