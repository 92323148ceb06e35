#pragma once

#include "platform/outside_tool_runner.h"

namespace aurelin {

// Outside tools through QProcess with an argument list; the event loop of the calling thread
// reads both pipes while the coroutine waits.
class ProcessToolRunner final : public OutsideToolRunner {
public:
    [[nodiscard]] QCoro::Task<ToolRun> run(QString program, QStringList arguments,
                                           std::chrono::milliseconds timeLimit,
                                           QMap<QString, QString> setEnvironment = {}) override;
};

} // namespace aurelin
