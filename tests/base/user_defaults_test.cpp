/*
 * Checks a settings store that answers from memory at once and saves to a JSON file later, on
 * another thread. Persistence is proved by opening a second store on the same path, which sees
 * only what reached the disk. The write tests change values, let the pending write finish, and
 * then compare memory, file and reported result. Hooks on disk flushes count the writes and make
 * them fail on demand.
 */
#include "base/user_defaults.h"

#include "support/disk_flush_faults.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace aurelin;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    // Each test gets a new fixture object and so its own empty directory.
    QTemporaryDir dir;
    // The config folder does not exist at first; apart from the test that plants a broken file,
    // creating it is left to the store.
    QString path() const { return dir.filePath(QStringLiteral("config/defaults.json")); }
};

TEST_F(UserDefaultsTest, StoresTypedValuesAcrossInstances)
{
    {
        // The inner scope ends this store before the next one opens the file. No event loop runs
        // in between, so the values must be on disk by the time it is gone.
        UserDefaults defaults(path());
        defaults.setBool(QStringLiteral("show_furigana"), true);
        defaults.setInteger(QStringLiteral("chunk_seconds"), 20);
        defaults.setDouble(QStringLiteral("speech_rate"), 1.25);
        defaults.setString(QStringLiteral("skin"), QStringLiteral("pine"));
        // The explicit size keeps the bytes after the embedded zero: 11 of JSON text, the zero,
        // 0xFF and the literal's own terminator make 14. The text looks like a dictionary on
        // purpose, for the type checks below.
        defaults.setData(QStringLiteral("model_preferences"), QByteArray("{\"base\":{}}\x00\xff", 14));
        defaults.setArray(QStringLiteral("list"), QJsonArray{1, QStringLiteral("二")});
        defaults.setDictionary(QStringLiteral("dict"), QJsonObject{{QStringLiteral("k"), 1}});
        EXPECT_FALSE(defaults.lastWriteError());
    }
    UserDefaults defaults(path());
    EXPECT_EQ(defaults.boolValue(QStringLiteral("show_furigana")), true);
    EXPECT_EQ(defaults.integer(QStringLiteral("chunk_seconds")), 20);
    EXPECT_EQ(defaults.doubleValue(QStringLiteral("speech_rate")), 1.25);
    EXPECT_EQ(defaults.string(QStringLiteral("skin")), QStringLiteral("pine"));
    EXPECT_EQ(defaults.data(QStringLiteral("model_preferences")), QByteArray("{\"base\":{}}\x00\xff", 14));
    EXPECT_EQ(defaults.array(QStringLiteral("list")), (QJsonArray{1, QStringLiteral("二")}));
    EXPECT_EQ(defaults.dictionary(QStringLiteral("dict")), (QJsonObject{{QStringLiteral("k"), 1}}));
    // Data never reads back as a dictionary or a string.
    EXPECT_EQ(defaults.dictionary(QStringLiteral("model_preferences")), std::nullopt);
    EXPECT_EQ(defaults.string(QStringLiteral("model_preferences")), std::nullopt);
    // Reading with the wrong type gives nullopt, the same as a missing key, with no conversion
    // from number to text.
    EXPECT_EQ(defaults.string(QStringLiteral("chunk_seconds")), std::nullopt);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("missing")), std::nullopt);
    EXPECT_TRUE(QFileInfo(path()).permissions().testFlag(QFile::ReadOwner));
    EXPECT_FALSE(QFileInfo(path()).permissions().testFlag(QFile::ReadOther));
}

TEST_F(UserDefaultsTest, RemoveDeletesTheKeyOnDisk)
{
    {
        UserDefaults defaults(path());
        defaults.setString(QStringLiteral("coach_topic"), QStringLiteral("旅行"));
        // Set and removed before any wait, so the new store below must not find the key, whichever
        // of the two states was saved last.
        defaults.remove(QStringLiteral("coach_topic"));
        EXPECT_FALSE(defaults.contains(QStringLiteral("coach_topic")));
    }
    EXPECT_FALSE(UserDefaults(path()).contains(QStringLiteral("coach_topic")));
}

TEST_F(UserDefaultsTest, UnreadableFileIsKeptAsideNotLost)
{
    // QFile does not create parent folders, so this one must exist before the broken file can be
    // written.
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{not json");
    file.close();

    UserDefaults defaults(path());
    EXPECT_FALSE(defaults.contains(QStringLiteral("anything")));
    // A change after the failed load starts a save to the same path, which is what could destroy
    // the old bytes. They must still be found under the added suffix.
    defaults.setBool(QStringLiteral("x"), true);
    QFile kept(path() + QStringLiteral(".unreadable"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{not json"));
}

// The changes of one turn of the event loop go to the file in one write, made off the calling
// thread; they read back at once, and a turn without a change writes nothing.
TEST_F(UserDefaultsTest, TheChangesOfOneTurnGoInOneWriteOffTheCallingThread)
{
    UserDefaults defaults(path());
    defaults.setString(QStringLiteral("skin"), QStringLiteral("pine"));
    // Puts "pine" on disk before the hook is installed, so this first write is not counted and the
    // file has a known old value.
    ASSERT_TRUE(defaults.waitForPendingWrites());
    // Opens a new store each time, so it reports the file's content and not the values held in
    // memory by the store under test.
    const auto onDisk = [this] { return UserDefaults(path()).string(QStringLiteral("skin")); };

    std::mutex lock;
    std::vector<std::thread::id> writers;
    // The hook runs on the thread that flushes, hence the lock around the list. Flushes of other
    // paths are not counted.
    watchDiskFlushes([&](const QString& flushed) {
        if (flushed == path()) {
            const std::lock_guard held(lock);
            writers.push_back(std::this_thread::get_id());
        }
    });
    defaults.setString(QStringLiteral("skin"), QStringLiteral("night"));
    defaults.setBool(QStringLiteral("show_furigana"), true);
    // The key is removed and set again within the same turn; only its last state, "vermilion", may
    // reach the file.
    defaults.remove(QStringLiteral("skin"));
    defaults.setString(QStringLiteral("skin"), QStringLiteral("vermilion"));
    EXPECT_EQ(defaults.string(QStringLiteral("skin")), QStringLiteral("vermilion")) << "read back at once";
    EXPECT_EQ(onDisk(), QStringLiteral("pine")) << "written once the turn ends";
    std::optional<bool> written;
    defaults.whenWritten([&](bool ok) { written = ok; });
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return written.has_value(); }));
    EXPECT_EQ(written, true);
    // The hook refers to locals of this test, and the list is read without the lock from here on.
    watchDiskFlushes({});
    EXPECT_EQ(onDisk(), QStringLiteral("vermilion"));
    EXPECT_EQ(UserDefaults(path()).boolValue(QStringLiteral("show_furigana")), true);
    ASSERT_EQ(writers.size(), 1u) << "one write for the turn";
    EXPECT_NE(writers.front(), std::this_thread::get_id());

    // A turn without a change leaves the file alone.
    QFile::remove(path());
    // Setting the value already held is not a change. With the file deleted first, a write of any
    // kind would show by bringing it back.
    defaults.setString(QStringLiteral("skin"), QStringLiteral("vermilion"));
    EXPECT_TRUE(defaults.waitForPendingWrites());
    EXPECT_FALSE(QFileInfo::exists(path()));
}

// A write the disk refuses keeps the previous file and is told, with the system's words, on the
// calling thread; the values still hold in memory and the next change writes them all.
TEST_F(UserDefaultsTest, AWriteTheDiskRefusesIsToldAndTheNextChangeWritesEverything)
{
    UserDefaults defaults(path());
    defaults.setString(QStringLiteral("skin"), QStringLiteral("pine"));
    ASSERT_TRUE(defaults.waitForPendingWrites());
    std::vector<std::pair<QString, std::thread::id>> told;
    defaults.onWriteFailure([&](const QString& error) { told.emplace_back(error, std::this_thread::get_id()); });
    {
        // The faults last only for this scope, so the write after it can succeed.
        aurelin::testing::DiskFlushFaults faults;
        faults.fail(aurelin::testing::DiskFlushFaults::endingWith(QStringLiteral("/defaults.json")));
        defaults.setString(QStringLiteral("skin"), QStringLiteral("night"));
        std::optional<bool> written;
        defaults.whenWritten([&](bool ok) { written = ok; });
        ASSERT_TRUE(aurelin::testing::waitUntil([&] { return written.has_value(); }));
        EXPECT_EQ(written, false);
    }
    ASSERT_EQ(told.size(), 1u);
    // This is the system's text for EIO, passed on without added wording.
    EXPECT_EQ(told.front().first, QStringLiteral("Input/output error"));
    EXPECT_EQ(told.front().second, std::this_thread::get_id());
    EXPECT_TRUE(defaults.lastWriteError());
    EXPECT_EQ(UserDefaults(path()).string(QStringLiteral("skin")), QStringLiteral("pine"));
    EXPECT_EQ(defaults.string(QStringLiteral("skin")), QStringLiteral("night"));

    // Only this key changes, yet "night" must reach the disk too: a save carries all values, not
    // just the latest change. Its success also clears the stored error.
    defaults.setBool(QStringLiteral("show_furigana"), true);
    EXPECT_TRUE(defaults.waitForPendingWrites());
    EXPECT_FALSE(defaults.lastWriteError());
    EXPECT_EQ(UserDefaults(path()).string(QStringLiteral("skin")), QStringLiteral("night"));
}

} // namespace
