/*
 * Creates the Qt application and initialises GoogleTest, then installs the flush tripwire and
 * child sanitizer reports before the tests run.
 */
#include "support/flush_tripwire.h"
#include "support/own_media_registry.h"
#include "support/sanitizer_reports.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    aurelin::testing::installFlushTripwire();
    aurelin::testing::installChildSanitizerReports();
    return RUN_ALL_TESTS();
}
