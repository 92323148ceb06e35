#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <vector>

namespace aurelin {

// One program to run: started with an argument list, never through a shell.
struct ChildProcessRequest {
    QString program;
    QStringList arguments;
};

// How one run ended.
struct ChildProcessResult {
    enum class Outcome {
        exited,     // exitStatus and standardOutput hold what it left
        signalled,  // ended by a signal of its own
        cutOff,     // still running at the deadline: killed
        refused,    // killed for writing more than allowed, or through a pipe that failed
        notStarted, // it could not be started before the deadline; systemMessage says why
    };
    Outcome outcome = Outcome::notStarted;
    int exitStatus = 0;
    QByteArray standardOutput;
    QString systemMessage;
};

// Runs each request as a child process, at most `parallel` at once, and waits until every one
// has ended or the deadline has passed; children still running then are killed. Each child gets
// the tool environment (no API keys), the null device as standard input and error, and its
// standard output read while it runs. Results in the order of the requests.
//
// Blocks its thread until then: for a worker thread, never the main thread.
[[nodiscard]] std::vector<ChildProcessResult> runChildProcesses(const std::vector<ChildProcessRequest>& requests,
                                                                std::chrono::steady_clock::time_point deadline,
                                                                int parallel, qsizetype maxOutputBytes);

} // namespace aurelin
