#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace aurelin::testing {

// Sets an environment variable for a scope and restores the earlier state afterwards
// (PULSE_SERVER pointed at a server that does not exist, XDG_RUNTIME_DIR at a temporary folder).
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : name_(name), saved_(qgetenv(name)), wasSet_(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (wasSet_) {
            qputenv(name_, saved_);
        } else {
            qunsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    QByteArray saved_;
    bool wasSet_;
};

} // namespace aurelin::testing
