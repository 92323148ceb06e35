#include "support/flush_tripwire.h"
#include "support/own_media_registry.h"
#include "support/sanitizer_reports.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Widget tests never need a display; test discovery runs this without the test's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    aurelin::testing::installFlushTripwire();
    aurelin::testing::installChildSanitizerReports();
    return RUN_ALL_TESTS();
}
