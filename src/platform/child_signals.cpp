#include "platform/child_signals.h"

#include <QProcess>

#include <pthread.h>

namespace aurelin {

sigset_t quitSignalSet()
{
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGTERM);
    sigaddset(&quit, SIGINT);
    return quit;
}

void unblockQuitSignalsInChild()
{
    const sigset_t quit = quitSignalSet();
    ::pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
}

void unblockQuitSignalsInChildOf(QProcess& process)
{
    process.setChildProcessModifier([] { unblockQuitSignalsInChild(); });
}

} // namespace aurelin
