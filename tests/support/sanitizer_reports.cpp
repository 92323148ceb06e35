#include "support/sanitizer_reports.h"

#if defined(__SANITIZE_ADDRESS__)

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A report ends the process at once, with a status no program of ours gives on its own, so that
// a child's report is told apart from its other failures. A frame of a function that has
// returned stays poisoned, so a stored [&] lambda run late (a timer, a connection, a coroutine
// resumed later) reads nothing silently. Leaks are not looked for (docs/ARCHITECTURE.md §8 says
// why). The preload libraries the tests load come before the runtime in the loader's list, which
// is harmless here.
constexpr const char* addressOptions =
    "exitcode=66:halt_on_error=1:detect_stack_use_after_return=1:verify_asan_link_order=0:detect_leaks=0";
constexpr const char* undefinedOptions = "exitcode=66:halt_on_error=1:print_stacktrace=1";

} // namespace

// Read by the runtime before main, before any environment variable of the same name.
extern "C" const char* __asan_default_options()
{
    return addressOptions;
}

extern "C" const char* __ubsan_default_options()
{
    return undefinedOptions;
}

namespace aurelin::testing {
namespace {

const QString reportName = QString::fromLatin1(childReportName);

QTemporaryDir& reportFolder()
{
    static QTemporaryDir folder;
    return folder;
}

// The rules of this process, then whatever the one who started it added, then where reports go.
void handDown(const char* variable, const char* options)
{
    QByteArray value = options;
    const QByteArray added = qgetenv(variable);
    if (!added.isEmpty()) {
        value += ':' + added;
    }
    value += ":log_path=" + QFile::encodeName(QDir(reportFolder().path()).filePath(reportName));
    qputenv(variable, value);
}

class ChildReportListener : public ::testing::EmptyTestEventListener {
    // Called before the test stops collecting failures.
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        const QDir folder(reportFolder().path());
        for (const QString& name : folder.entryList({reportName + QStringLiteral(".*")}, QDir::Files, QDir::Name)) {
            QFile report(folder.filePath(name));
            QByteArray text;
            if (report.open(QIODevice::ReadOnly)) {
                text = report.readAll();
            }
            report.remove();
            ADD_FAILURE() << "a program this test started made a sanitizer report (" << name.toStdString()
                          << " is its process id):\n"
                          << text.toStdString();
        }
    }
};

} // namespace

void installChildSanitizerReports()
{
    // A test program that a test started (a child it kills, say) keeps the options it was handed:
    // its reports and its own children's go to the folder of the test that reads them. A folder
    // of its own would outlive a kill.
    if (qEnvironmentVariableIsSet(childReportFolderVariable)) {
        return;
    }
    if (!reportFolder().isValid()) {
        ADD_FAILURE() << "no folder for the reports of the programs the tests start";
        return;
    }
    handDown("ASAN_OPTIONS", addressOptions);
    handDown("UBSAN_OPTIONS", undefinedOptions);
    qputenv(childReportFolderVariable, QFile::encodeName(reportFolder().path()));
    ::testing::UnitTest::GetInstance()->listeners().Append(new ChildReportListener);
}

} // namespace aurelin::testing

#else

namespace aurelin::testing {

void installChildSanitizerReports() {}

} // namespace aurelin::testing

#endif
