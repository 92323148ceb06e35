#include "support/flush_tripwire.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    aurelin::testing::installFlushTripwire();
    return RUN_ALL_TESTS();
}
