#include "app/single_instance.h"

#include "app_process.h"
#include "support/child_handle.h"
#include "support/flush_tripwire.h"
#include "support/scoped_environment.h"
#include "support/test_paths.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace aurelin;

// These tests start real `aurelin` processes (offscreen) and wait for them: each takes a second
// or two, and the refused launch waits out its 2 s answer time.
namespace {

std::unique_ptr<QProcess> launch(const QProcessEnvironment& env)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(aurelin::testing::applicationExecutable(), QStringList());
    process->waitForStarted(30000);
    return process;
}

// Waits until the instance of a support folder listens on its socket.
bool listens(const aurelin::testing::AppProcessFolders& folders, int count = 1)
{
    return aurelin::testing::waitUntil([&] { return folders.sockets().size() >= count; });
}

// A later launch's longest wait for the running instance, with room for its own start.
constexpr int handOverMs = SingleInstance::answerTimeoutMs + SingleInstance::replyTimeoutMs + 10000;

// Asks the process to quit as the desktop does (SIGTERM) and waits for it: it ends cleanly.
void stop(QProcess& process)
{
    process.terminate();
    process.waitForFinished(30000);
    EXPECT_TRUE(aurelin::testing::endedCleanly(process));
}

} // namespace

TEST(SingleInstanceTest, ALaterLaunchForTheSameFolderHandsOverAndAnotherFolderRunsOnItsOwn)
{
    aurelin::testing::AppProcessFolders folders;
    auto first = launch(folders.environment());
    ASSERT_TRUE(listens(folders));
    const QStringList sockets = folders.sockets();
    ASSERT_EQ(sockets.size(), 1);
    EXPECT_TRUE(sockets.first().startsWith(QStringLiteral("instance-")));

    auto second = launch(folders.environment());
    ASSERT_TRUE(second->waitForFinished(handOverMs));
    EXPECT_TRUE(aurelin::testing::endedCleanly(*second));
    EXPECT_EQ(first->state(), QProcess::Running);

    auto other = launch(folders.environment(QStringLiteral("other-data")));
    ASSERT_TRUE(listens(folders, 2)) << "a second folder, a second instance";
    EXPECT_EQ(other->state(), QProcess::Running);
    // It listens before its window and its quit exist; once it has answered a launch, its event
    // loop runs with both, and a SIGTERM is a quit.
    auto toOther = launch(folders.environment(QStringLiteral("other-data")));
    ASSERT_TRUE(toOther->waitForFinished(handOverMs));
    EXPECT_TRUE(aurelin::testing::endedCleanly(*toOther));

    stop(*other);
    stop(*first);
}

TEST(SingleInstanceTest, ALockLeftByAKilledInstanceIsTakenOver)
{
    aurelin::testing::AppProcessFolders folders;
    auto first = launch(folders.environment());
    const aurelin::testing::ChildHandle firstHandle(*first);
    ASSERT_TRUE(listens(folders));
    const QString socket =
        QDir(QDir(folders.runtime()).filePath(QStringLiteral("Velmora"))).filePath(folders.sockets().first());
    if (!firstHandle.signal(SIGKILL)) {
        first->waitForFinished(30000);
        FAIL() << "the first instance ended before its kill: " << aurelin::testing::howItEnded(*first);
    }
    first->waitForFinished(30000);
    ASSERT_TRUE(QFileInfo::exists(socket)) << "the dead instance's socket stays behind";

    auto next = launch(folders.environment());
    // The stale socket refuses connections until the new instance has taken it over.
    aurelin::testing::waitUntil(
        [&] {
            QLocalSocket probe;
            probe.connectToServer(socket);
            return probe.waitForConnected(200) || next->state() != QProcess::Running;
        });
    ASSERT_EQ(next->state(), QProcess::Running);
    auto later = launch(folders.environment());
    ASSERT_TRUE(later->waitForFinished(handOverMs));
    EXPECT_TRUE(aurelin::testing::endedCleanly(*later));
    stop(*next);
}

// The holder runs but does not answer: after the answer time the launch asks the user (a window
// nobody answers here) instead of giving up or taking the library.
TEST(SingleInstanceTest, ALockWhoseHolderDoesNotAnswerAsksTheUser)
{
    aurelin::testing::AppProcessFolders folders;
    QDir().mkpath(folders.supportFolder());
    QLockFile held(SingleInstance::lockPath(folders.supportFolder()));
    {
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        ASSERT_TRUE(held.tryLock(0));
    }

    QProcess asking;
    asking.setProcessEnvironment(folders.environment());
    asking.start(aurelin::testing::applicationExecutable(), QStringList());
    ASSERT_TRUE(asking.waitForStarted(30000));
    QByteArray said;
    aurelin::testing::waitUntil(
        [&] {
            said += asking.readAllStandardError();
            return said.contains("does not answer") || asking.state() != QProcess::Running;
        });
    ASSERT_TRUE(said.contains("does not answer")) << said.toStdString();
    EXPECT_FALSE(asking.waitForFinished(1000)) << aurelin::testing::howItEnded(asking);
    EXPECT_TRUE(folders.sockets().isEmpty()) << "it never listened";
    asking.terminate();
    ASSERT_TRUE(asking.waitForFinished(30000));
    EXPECT_TRUE(aurelin::testing::endedBySigterm(asking));
}

TEST(SingleInstanceTest, TheSocketLiesInThePrivateRuntimeFolder)
{
    aurelin::testing::AppProcessFolders folders;
    const aurelin::testing::ScopedEnvironment runtime("XDG_RUNTIME_DIR", folders.runtime().toUtf8());
    const QString path = SingleInstance::socketPath(folders.supportFolder());
    EXPECT_TRUE(path.startsWith(folders.runtime() + QStringLiteral("/Velmora/"))) << path.toStdString();
    EXPECT_FALSE(path.startsWith(QStringLiteral("/tmp/Velmora")));
    EXPECT_NE(path, SingleInstance::socketPath(folders.supportFolder(QStringLiteral("other-data"))));
    EXPECT_LT(path.toUtf8().size(), 108) << "fits a socket address";
}
