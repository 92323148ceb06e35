#include "support/flush_tripwire.h"
#include "support/own_media_registry.h"
#include "support/sanitizer_reports.h"

#include <QApplication>
#include <gtest/gtest.h>

// The window's smoke tests run on a real X server: the one scripts/test starts and names in
// AURELIN_TEST_DISPLAY. Without it they are skipped (and run offscreen, so listing works).
int main(int argc, char** argv)
{
    const QByteArray display = qgetenv("AURELIN_TEST_DISPLAY");
    if (display.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", display);
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    aurelin::testing::installFlushTripwire();
    aurelin::testing::installChildSanitizerReports();
    return RUN_ALL_TESTS();
}
