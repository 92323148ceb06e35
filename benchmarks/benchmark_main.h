#pragma once

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QtGlobal>

namespace aurelin::bench {

// Runs the registered benchmarks inside a Qt application of the given kind: QCoreApplication,
// or QApplication on the offscreen platform for views.
template <class Application>
int run(int argc, char** argv, bool offscreen = false)
{
    if (offscreen) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    Application application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace aurelin::bench
