/*
 * Decides which environment variables an outside tool gets to see, and runs tools under such a
 * reduced environment. There are two ways to build one: copy the application's environment and
 * strip key-like names, or start from nothing and admit listed names. Both ask the same name test.
 * The runner uses the second way: it turns the resulting variables into arguments for env, passes
 * the call to its inner runner, and translates env's own failure statuses into exceptions.
 */
#include "platform/tool_environment.h"

#include <QFileInfo>
#include <QString>

namespace aurelin {

namespace {

// Absolute, so that no PATH has a say in which env is run.
const QString envProgram = QStringLiteral("/usr/bin/env");

} // namespace

// Case and separators are taken out before the search, so one substring covers every spelling:
// "openai_api-key" becomes "OPENAIAPIKEY" and matches. "GH_TOKEN" becomes "GHTOKEN" and does not,
// so tokens under such names pass.
bool isApiKeyVariable(QStringView name)
{
    QString squeezed = name.toString().toUpper();
    squeezed.remove(u'_').remove(u'-');
    return squeezed.contains(u"APIKEY");
}

QProcessEnvironment toolEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, which is why removing entries inside the loop is fine.
    for (const QString& name : environment.keys()) {
        if (isApiKeyVariable(name)) {
            environment.remove(name);
        }
    }
    return environment;
}

QProcessEnvironment minimalToolEnvironment(const QStringList& kept, const QMap<QString, QString>& fixed)
{
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment environment;
    for (const QString& name : kept) {
        // A name that is not set is left out instead of being added empty, since many tools tell
        // the two apart. The key test holds even for names the caller asked to keep.
        if (own.contains(name) && !isApiKeyVariable(name)) {
            environment.insert(name, own.value(name));
        }
    }
    // Inserted last, so a fixed value replaces a kept one of the same name. Fixed values are not
    // put through the key test.
    for (auto it = fixed.cbegin(); it != fixed.cend(); ++it) {
        environment.insert(it.key(), it.value());
    }
    return environment;
}

QStringList localeVariables()
{
    return {QStringLiteral("LANG"), QStringLiteral("LANGUAGE"), QStringLiteral("LC_ALL"), QStringLiteral("LC_CTYPE"),
            QStringLiteral("LC_MESSAGES")};
}

QStringList gitHubCLIVariables()
{
    // None of the names below contains "APIKEY" once squeezed, so minimalToolEnvironment lets all
    // of them through. Proxy variables are listed in both cases because names are case-sensitive
    // here and programs differ in which they read.
    QStringList names = localeVariables();
    names << QStringLiteral("HOME") << QStringLiteral("USER") << QStringLiteral("LOGNAME") << QStringLiteral("PATH")
          << QStringLiteral("TMPDIR")
          // gh's configuration and its token in the desktop's key store.
          << QStringLiteral("XDG_CONFIG_HOME") << QStringLiteral("XDG_DATA_HOME") << QStringLiteral("XDG_STATE_HOME")
          << QStringLiteral("XDG_CACHE_HOME") << QStringLiteral("XDG_RUNTIME_DIR")
          << QStringLiteral("DBUS_SESSION_BUS_ADDRESS") << QStringLiteral("GH_CONFIG_DIR") << QStringLiteral("GH_HOST")
          // A sign-in through the environment instead of gh's own store.
          << QStringLiteral("GH_TOKEN") << QStringLiteral("GITHUB_TOKEN") << QStringLiteral("GH_ENTERPRISE_TOKEN")
          << QStringLiteral("GITHUB_ENTERPRISE_TOKEN")
          // The network as the user reaches it.
          << QStringLiteral("http_proxy") << QStringLiteral("HTTP_PROXY") << QStringLiteral("https_proxy")
          << QStringLiteral("HTTPS_PROXY") << QStringLiteral("no_proxy") << QStringLiteral("NO_PROXY")
          << QStringLiteral("all_proxy") << QStringLiteral("ALL_PROXY") << QStringLiteral("SSL_CERT_FILE")
          << QStringLiteral("SSL_CERT_DIR");
    return names;
}

MinimalEnvironmentToolRunner::MinimalEnvironmentToolRunner(std::shared_ptr<OutsideToolRunner> inner, QStringList kept,
                                                           QMap<QString, QString> fixed)
    : inner_(std::move(inner)), kept_(std::move(kept)), fixed_(std::move(fixed))
{
}

// The parameters are taken by value because this is a coroutine: references could dangle once it
// is suspended at the co_await.
QCoro::Task<ToolRun> MinimalEnvironmentToolRunner::run(QString program, QStringList arguments,
                                                       std::chrono::milliseconds timeLimit,
                                                       QMap<QString, QString> setEnvironment)
{
    const QString name = QFileInfo(program).fileName();
    if (program.contains(u'=')) {
        throw ToolStartError(QStringLiteral("未能启动“%1”。").arg(name),
                             QStringLiteral("a program path holding \"=\" reads as a variable to env: ") + program);
    }
    // Precedence rises from kept through fixed to setEnvironment, whose values win and are not put
    // through the key test.
    QProcessEnvironment environment = minimalToolEnvironment(kept_, fixed_);
    for (auto it = setEnvironment.cbegin(); it != setEnvironment.cend(); ++it) {
        environment.insert(it.key(), it.value());
    }
    // The finished list reads like "-i", "LANG=C", "/usr/bin/tar", "-x". env takes leading
    // NAME=value words as variables and the first word without "=" as the program, so the order
    // here matters. Only the first "=" splits a word, so values may hold more of them.
    QStringList envArguments{QStringLiteral("-i")};
    for (const QString& name : environment.keys()) {
        envArguments.append(name + u'=' + environment.value(name));
    }
    envArguments.append(program);
    envArguments.append(std::move(arguments));

    // No variables are passed on here: whatever environment the inner runner gives env is dropped
    // by "-i", and only the words in the list reach the tool.
    QCoro::Task<ToolRun> running = inner_->run(envProgram, std::move(envArguments), timeLimit);
    ToolRun run = co_await std::move(running);
    // 126 and 127 are how env (or the shell it falls back to for a file that is no program)
    // says the tool could not be executed.
    const bool notStarted = !run.crashed && !run.timedOut && (run.exitCode == 126 || run.exitCode == 127)
                            && run.standardOutput.isEmpty();
    if (notStarted) {
        // env's words (and the path in them) are for the debug log; 127: nothing it could
        // execute there, 126: something it may not or cannot execute.
        throw ToolStartError(run.exitCode == 127 ? QStringLiteral("找不到“%1”。").arg(name)
                                                 : QStringLiteral("未能启动“%1”。").arg(name),
                             QString::fromUtf8(run.standardError).trimmed());
    }
    // Any other status, zero or not, goes back to the caller to judge, as do crashes and timeouts.
    co_return run;
}

} // namespace aurelin
