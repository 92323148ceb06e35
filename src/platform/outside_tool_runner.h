#pragma once

// Header-only so that the core can run outside tools through an interface.

#include "base/app_error.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>

namespace aurelin {

// Everything one run of a tool left behind.
struct ToolRun {
    int exitCode = 0;
    bool crashed = false;  // ended by a signal
    bool timedOut = false; // killed at the time limit
    QByteArray standardOutput;
    QByteArray standardError;
};

// The tool could not be started at all: a Chinese description for the user, the system's own
// account of why for the debug log.
class ToolStartError : public AppError {
public:
    explicit ToolStartError(QString description, QString systemMessage = {})
        : description_(std::move(description)), systemMessage_(std::move(systemMessage))
    {
    }
    [[nodiscard]] QString errorDescription() const override { return description_; }
    [[nodiscard]] QString systemDetail() const override { return systemMessage_; }

private:
    QString description_;
    QString systemMessage_;
};

// Runs outside command-line tools without a shell, in the application's environment minus
// every API key variable and in its working folder. Both output pipes are drained while the
// tool runs, so a talkative tool never stalls on a full pipe.
class OutsideToolRunner {
public:
    virtual ~OutsideToolRunner() = default;

    // Runs program with arguments and waits, without blocking the event loop, until it ends or
    // timeLimit passes (then it is killed and the run marked timedOut). setEnvironment adds or
    // replaces variables of the tool's environment. Standard input is the null device. Throws
    // ToolStartError when it cannot be started.
    [[nodiscard]] virtual QCoro::Task<ToolRun> run(QString program, QStringList arguments,
                                                   std::chrono::milliseconds timeLimit,
                                                   QMap<QString, QString> setEnvironment = {}) = 0;
};

} // namespace aurelin
