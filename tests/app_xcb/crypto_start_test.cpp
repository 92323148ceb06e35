// The real application on the X server with a Secret Service on its session bus, where two of its
// libraries first use libgcrypt on threads of their own as the window shows: the key store
// (libsecret, loading the stored keys) and FFmpeg's opening (libssh's constructor, as libavformat
// loads).
#include "../app/app_process.h"
#include "support/private_keyring.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "x_tools.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using aurelin::testing::waitUntil;

// A preload lines the two up so that one comes while the other starts libgcrypt: a start that is
// not finished before threads use it takes the library for one in FIPS mode that failed its
// self-tests, and libgcrypt aborts the process ("called in non-operational state"). Started by
// main before any thread, it is finished when they come; the keys load and the window stays.
TEST(CryptoStartTest, TheKeyStoreAndFFmpegsOpeningUseLibgcryptAtOnceAndTheApplicationStays)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "no test X server (AURELIN_TEST_DISPLAY is set by scripts/test)";
    }
    const QString display = qEnvironmentVariable("AURELIN_TEST_DISPLAY");
    aurelin::testing::PrivateKeyring keyring;
    ASSERT_TRUE(keyring.isRunning()) << keyring.failure().toStdString();
    QTemporaryDir race;
    ASSERT_TRUE(race.isValid());
    const auto stepTaken = [&](const char* step) { return QFileInfo::exists(QDir(race.path()).filePath(QLatin1String(step))); };

    aurelin::testing::AppProcessFolders folders;
    QProcessEnvironment env = folders.environment();
    env.remove(QStringLiteral("VLM_PREVIEW_TRANSCRIPT")); // the stored keys load at the first showing
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(keyring.address()));
    env.insert(QStringLiteral("LD_PRELOAD"), aurelin::testing::cryptoStartRaceLibrary());
    env.insert(QStringLiteral("AURELIN_CRYPTO_START_RACE"), race.path());
    QProcess app;
    ASSERT_TRUE(aurelin::testing::startOnXServer(app, env, display));

    // The key store's session with the Secret Service has its nonce once libgcrypt let it through.
    EXPECT_TRUE(waitUntil([&] { return stepTaken("key-store-nonce") || app.state() != QProcess::Running; }, 90000));
    ASSERT_EQ(app.state(), QProcess::Running) << aurelin::testing::howItEnded(app);
    EXPECT_TRUE(stepTaken("key-store-nonce")) << "the key store used libgcrypt";
    // The two met: the opening loaded libavformat while the key store's first call waited for it.
    ASSERT_TRUE(waitUntil([&] { return stepTaken("opening-after-key-store") || app.state() != QProcess::Running; }, 90000));
    EXPECT_TRUE(stepTaken("key-store-call"));
    EXPECT_FALSE(stepTaken("start-held")) << "libgcrypt started on a thread of the libraries'";

    const std::vector<WId> windows = aurelin::testing::windowsOnceShown(display, app);
    ASSERT_EQ(app.state(), QProcess::Running) << aurelin::testing::howItEnded(app);
    ASSERT_EQ(windows.size(), 1u) << "the main window alone";
    EXPECT_TRUE(aurelin::testing::answersPing(display, windows.front())) << "the window's thread answers";
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(60000));
    EXPECT_TRUE(aurelin::testing::endedCleanly(app));
}

} // namespace
