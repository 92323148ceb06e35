#pragma once

class QProcess;

namespace aurelin::testing {

// Signals a child that a QProcess started, and only that child. Once Qt has seen a child end,
// QProcess::processId() is 0, and kill(0, ...) reaches the test's whole process group (ctest,
// scripts/test, its sound and X servers, the tests beside it); once the child is reaped, its
// number may be another process's. The handle is a pidfd taken while Qt had not reaped the
// child, which stays that process's alone.
class ChildHandle {
public:
    // Taken on the process's own thread once it has started. Taken after Qt has handled the
    // child's end, it signals nothing.
    explicit ChildHandle(const QProcess& process);
    ~ChildHandle();
    ChildHandle(const ChildHandle&) = delete;
    ChildHandle& operator=(const ChildHandle&) = delete;

    // Sends the signal unless the child has already ended (its end handled by Qt or not): a kill
    // the test meant for a running child tells it when the child crashed or exited before.
    [[nodiscard]] bool signal(int number) const;

private:
    int pidfd_ = -1;
};

} // namespace aurelin::testing
