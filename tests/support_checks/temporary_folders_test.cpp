#include "platform/serial_worker.h"
#include "support/private_dbus.h"
#include "support/temp_support.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdio>
#include <future>
#include <memory>

#include <gtest/gtest.h>

// What the tests leave in the temporary folder: nothing, however their programs end.

namespace {

const char* const startedMarker = "child started";

// Run in a child only: says it has started, then waits to be killed.
TEST(KilledTestChild, DISABLED_WaitsUntilKilled)
{
    std::printf("%s\n", startedMarker);
    std::fflush(stdout);
    (void)aurelin::testing::waitUntil([] { return false; }, 120000);
}

// Run in a child only: a bus kept for the life of the process, as the key-store tests keep theirs.
TEST(KeptBusChild, DISABLED_KeepsABusUntilTheProcessEnds)
{
    static auto* bus = new aurelin::testing::PrivateDBus;
    bus->keepUntilExit();
    ASSERT_TRUE(bus->isRunning()) << bus->failure().toStdString();
}

// Starts one disabled test of this program as a child whose temporary folder is temp.
void startThisProgram(QProcess& child, const QTemporaryDir& temp, const QString& test)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temp.path());
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + test, QStringLiteral("--gtest_also_run_disabled_tests")});
}

QStringList leftIn(const QTemporaryDir& temp)
{
    return QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

// A test program that a test starts and kills, as the recorder's kill test does, leaves nothing
// in the temporary folder: its sanitizer reports go to the folder of the test that started it,
// not to one of its own that the kill would leave behind.
TEST(ChildSanitizerReportsTest, AKilledChildTestProgramLeavesNoFolderBehind)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    QProcess child;
    startThisProgram(child, temp, QStringLiteral("KilledTestChild.DISABLED_WaitsUntilKilled"));
    QByteArray said;
    ASSERT_TRUE(aurelin::testing::waitUntil([&] {
        said += child.readAllStandardOutput();
        return said.contains(startedMarker) || child.state() == QProcess::NotRunning;
    }));
    ASSERT_TRUE(said.contains(startedMarker)) << said.toStdString() << child.readAllStandardError().toStdString();
    child.kill();
    ASSERT_TRUE(child.waitForFinished(aurelin::testing::waitTimeoutMs));
    EXPECT_TRUE(leftIn(temp).isEmpty()) << leftIn(temp).join(u' ').toStdString();
}

// A bus that is never destroyed (GLib would end the process were it to go) still takes its
// folder with it when the process exits.
TEST(PrivateDBusTest, ABusKeptUntilTheProcessEndsLeavesNoFolderBehind)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    QProcess child;
    startThisProgram(child, temp, QStringLiteral("KeptBusChild.DISABLED_KeepsABusUntilTheProcessEnds"));
    ASSERT_TRUE(child.waitForFinished(aurelin::testing::waitTimeoutMs));
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString() << child.readAllStandardError().toStdString();
    EXPECT_TRUE(leftIn(temp).isEmpty()) << leftIn(temp).join(u' ').toStdString();
}

// A view model that goes hands its last writes to a retired worker; the test's folder goes after
// them, not before (those writes would make it again and leave it behind).
TEST(TempSupportTest, TheFolderGoesAfterTheLastWriteOfAWorkerRetiredBeforeIt)
{
    std::promise<void> letWrite;
    QString folder;
    {
        aurelin::testing::TempSupport temp;
        folder = temp.folder();
        auto worker = std::make_unique<aurelin::SerialWorker>(QStringLiteral("test.Writer"));
        worker->post([mayWrite = letWrite.get_future().share(), path = temp.path(QStringLiteral("Velmora/recordings.json"))] {
            mayWrite.wait();
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                file.write("[]");
            }
        });
        aurelin::SerialWorker::retire(std::move(worker));
    }
    letWrite.set_value();
    aurelin::testing::waitForRetiredWorkers();
    EXPECT_FALSE(QFileInfo::exists(folder)) << QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ').toStdString();
}
