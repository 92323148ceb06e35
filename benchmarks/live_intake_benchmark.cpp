// One 40 ms buffer of one channel (1,920 bytes) through the live intake, as every capture
// buffer of a session goes: meters, an open wake-up gate, the bill, the append to a connected
// translation socket and to a connected transcription socket, both served by local fakes in
// this process (their reading of what arrives is part of the time).

#include "benchmark_main.h"
#include "session/live/live_engine.h"
#include "session/live_session_harness.h"

#include <QCoreApplication>
#include <QtEndian>

#include <benchmark/benchmark.h>

namespace {

using namespace aurelin;

void consumeOneBuffer(benchmark::State& state)
{
    aurelin::testing::LiveSessionHarness harness;
    harness.connectTranslation(CaptureChannel::system);
    harness.connectOpenAISource(CaptureChannel::system);
    ChannelWakeup open;
    open.isAwake = true;
    harness.vm->setWakeups(PerChannel<ChannelWakeup>{{CaptureChannel::system, open}});

    QByteArray buffer(1920, Qt::Uninitialized);
    for (qsizetype i = 0; i < buffer.size() / 2; ++i) {
        qToLittleEndian<qint16>(qint16((i % 48) * 400 - 9600), buffer.data() + 2 * i);
    }
    LiveEngine& live = harness.vm->live();
    for (auto _ : state) {
        aurelin::testing::awaitTask(live.consumeRealtimePCM(buffer, CaptureChannel::system));
    }
    state.SetBytesProcessed(state.iterations() * buffer.size());
}

} // namespace

BENCHMARK(consumeOneBuffer)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return aurelin::bench::run<QCoreApplication>(argc, argv);
}
