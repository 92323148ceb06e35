#include "base/user_defaults.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace aurelin;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("config/defaults.json")); }
};

TEST_F(UserDefaultsTest, StoresTypedValuesAcrossInstances)
{
    {
        UserDefaults defaults(path());
        defaults.setBool(QStringLiteral("show_furigana"), true);
        defaults.setInteger(QStringLiteral("chunk_seconds"), 20);
        defaults.setDouble(QStringLiteral("speech_rate"), 1.25);
        defaults.setString(QStringLiteral("skin"), QStringLiteral("pine"));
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
        defaults.remove(QStringLiteral("coach_topic"));
        EXPECT_FALSE(defaults.contains(QStringLiteral("coach_topic")));
    }
    EXPECT_FALSE(UserDefaults(path()).contains(QStringLiteral("coach_topic")));
}

TEST_F(UserDefaultsTest, UnreadableFileIsKeptAsideNotLost)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{not json");
    file.close();

    UserDefaults defaults(path());
    EXPECT_FALSE(defaults.contains(QStringLiteral("anything")));
    defaults.setBool(QStringLiteral("x"), true);
    QFile kept(path() + QStringLiteral(".unreadable"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{not json"));
}

TEST_F(UserDefaultsTest, ABatchWritesTheFileOnceWhenTheOutermostBatchEnds)
{
    UserDefaults defaults(path());
    defaults.setString(QStringLiteral("skin"), QStringLiteral("pine"));
    const auto onDisk = [this] { return UserDefaults(path()).string(QStringLiteral("skin")); };
    {
        const UserDefaults::Batch outer(defaults);
        defaults.setString(QStringLiteral("skin"), QStringLiteral("night"));
        {
            const UserDefaults::Batch inner(defaults);
            defaults.setBool(QStringLiteral("show_furigana"), true);
        }
        // Read back at once in this process, still unwritten on disk.
        EXPECT_EQ(defaults.string(QStringLiteral("skin")), QStringLiteral("night"));
        EXPECT_EQ(onDisk(), QStringLiteral("pine"));
    }
    EXPECT_EQ(onDisk(), QStringLiteral("night"));
    EXPECT_EQ(UserDefaults(path()).boolValue(QStringLiteral("show_furigana")), true);

    // A batch without a change leaves the file alone.
    QFile::remove(path());
    {
        const UserDefaults::Batch unchanged(defaults);
        defaults.setString(QStringLiteral("skin"), QStringLiteral("night"));
    }
    EXPECT_FALSE(QFileInfo::exists(path()));
}

} // namespace
