#include "support/child_handle.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace aurelin::testing {

ChildHandle::ChildHandle(const QProcess& process)
{
    // Qt reaps its child on this thread only, so a child it has not yet seen end, a zombie
    // included, still has its number.
    if (process.state() == QProcess::Running && process.processId() > 0) {
        pidfd_ = int(::syscall(SYS_pidfd_open, pid_t(process.processId()), 0));
        if (pidfd_ < 0) {
            ADD_FAILURE() << "no pidfd for the child: " << std::strerror(errno);
        }
    }
}

ChildHandle::~ChildHandle()
{
    if (pidfd_ >= 0) {
        ::close(pidfd_);
    }
}

bool ChildHandle::signal(int number) const
{
    if (pidfd_ < 0) {
        return false;
    }
    // Looked at without reaping it, which stays Qt's to do.
    siginfo_t ended{};
    if (::waitid(P_PIDFD, id_t(pidfd_), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0) {
        return false;
    }
    return ::syscall(SYS_pidfd_send_signal, pidfd_, number, nullptr, 0) == 0;
}

} // namespace aurelin::testing
