#include "revalidation/run/revalidation_run_fixture.h"

#include "support/qstring_printer.h"

#include "base/clock.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <algorithm>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

class HistoryRevalidationRunRealTimeTest : public support::RevalidationRunFixture {};

// The longest the window's thread went without turning while it lives, measured by a timer of
// its own: a busy machine holds that thread for hundreds of milliseconds now and then, and any
// wake-up due meanwhile, the pacer's too, comes that much late through no fault of the pacer.
class EventLoopGaps {
public:
    EventLoopGaps()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double now = systemMonotonicNow();
            longest_ = std::max(longest_, now - last_ - interval);
            last_ = now;
        });
        timer_.start(int(interval * 1000));
    }
    [[nodiscard]] double longest() const { return longest_; }

private:
    static constexpr double interval = 0.02;
    QTimer timer_;
    double last_ = systemMonotonicNow();
    double longest_ = 0;
};

// Seconds the process's threads have spent ready to run but waiting for a processor (the
// kernel's schedstat): the feeds of a run, their threads' work included, come that much later on
// a busy machine.
double processRunQueueSeconds()
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (stat.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> fields = stat.readAll().split(' ');
            total += fields.size() > 1 ? fields[1].toDouble() / 1e9 : 0.0;
        }
    }
    return total;
}

// The one check of the pacing against real time: the run's own waits on the system clock keep
// the input on its timeline, late by less than a lag the results would report (a quarter of a
// second) beyond what the machine held the run up. Takes the input's two seconds and
// the worker's finish.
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

    const EventLoopGaps gaps;
    const double waitedBefore = processRunQueueSeconds();
    controller.start();
    ASSERT_TRUE(support::waitUntil([&] { return !controller.isRunning(); }, 30000));
    ASSERT_FALSE(controller.runs().empty());
    const RevalidationRun& run = controller.runs().back();
    EXPECT_TRUE(run.status == RevalidationRun::Status::complete || run.status == RevalidationRun::Status::incomplete)
        << run.error.value_or(QString()).toStdString();
    ASSERT_TRUE(run.maxInputLagSeconds);
    const double held = gaps.longest() + (processRunQueueSeconds() - waitedBefore);
    EXPECT_LT(*run.maxInputLagSeconds, 0.25 + held) << "the machine held the run " << held << " s";
    EXPECT_EQ(controller.progress(), 1.0);
}

} // namespace
