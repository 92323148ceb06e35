#include "wait.h"

#include <QTest>

namespace aurelin::testing {

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    // Qt's own wait sleeps between rounds of events instead of spinning a core, which would
    // starve the sound server and the capture threads of tests running beside this one.
    return QTest::qWaitFor(condition, timeoutMs);
}

} // namespace aurelin::testing
