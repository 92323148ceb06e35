#pragma once

#include "platform/outside_tool_runner.h"

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>

namespace aurelin {

// The environment outside tools get: the application's own without any variable that may hold
// an API key, so that the user's keys never reach another program.
[[nodiscard]] QProcessEnvironment toolEnvironment();

// A variable name that speaks of an API key ("OPENAI_API_KEY", "ZorApiKey", ...), in any case.
[[nodiscard]] bool isApiKeyVariable(QStringView name);

// Only the kept variables of the application's own environment (those that are set), with
// fixed values added or put in their place. For a tool whose behaviour the user's settings of
// it must not change: GNU tar, for one, takes options from TAR_OPTIONS, and "-P" there would let
// a package write outside the folder it is unpacked into.
[[nodiscard]] QProcessEnvironment minimalToolEnvironment(const QStringList& kept,
                                                         const QMap<QString, QString>& fixed = {});

// The variables the locale is read from, for a tool's messages.
[[nodiscard]] QStringList localeVariables();
// What gh needs besides the locale to find its sign-in, its configuration, the key store that
// may hold its token, and the network through the user's proxy.
[[nodiscard]] QStringList gitHubCLIVariables();

// Runs every tool through another runner with exactly minimalToolEnvironment(kept, fixed) and
// the variables a caller sets, nothing else of the application's environment. The tool is
// started through "/usr/bin/env -i", which empties the environment before it executes the
// tool. A run that ends with status 126 or 127 and no output (the tool could not be executed)
// is a ToolStartError, as is a program path holding "=", which env would read as a variable;
// tools that use those statuses for their own answers do not belong behind this runner.
class MinimalEnvironmentToolRunner final : public OutsideToolRunner {
public:
    MinimalEnvironmentToolRunner(std::shared_ptr<OutsideToolRunner> inner, QStringList kept,
                                 QMap<QString, QString> fixed = {});

    [[nodiscard]] QCoro::Task<ToolRun> run(QString program, QStringList arguments,
                                           std::chrono::milliseconds timeLimit,
                                           QMap<QString, QString> setEnvironment = {}) override;

private:
    std::shared_ptr<OutsideToolRunner> inner_;
    QStringList kept_;
    QMap<QString, QString> fixed_;
};

} // namespace aurelin
