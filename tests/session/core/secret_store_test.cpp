#include "session/core/secret_store.h"

#include "support/flush_tripwire.h"
#include "support/in_memory_keychain.h"
#include "support/temp_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <sys/stat.h>

using namespace aurelin;
namespace support = aurelin::testing;
using Operation = support::InMemoryKeychain::Operation;
using Location = SecretStore::Location;

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A key-file folder that does not exist yet inside a temporary folder; the keyring in memory.
// The process environment holds "VLM_KEYCHAIN_TESTS" = "1" only where a test asks for it.
class SecretStoreTest : public ::testing::Test {
protected:
    [[nodiscard]] SecretStore store(bool keychainTests = true) const
    {
        QProcessEnvironment environment;
        if (keychainTests) {
            environment.insert(QStringLiteral("VLM_KEYCHAIN_TESTS"), QStringLiteral("1"));
        }
        return SecretStore(keychain, environment, keyFolder, true);
    }
    [[nodiscard]] QString keyFile(const QString& name) const { return QDir(keyFolder).filePath(name); }
    [[nodiscard]] std::optional<QByteArray> item(const Location& location) const
    {
        return keychain.item(location.service, location.account);
    }
    void putItem(const Location& location, const QByteArray& value) { keychain.put(location.service, location.account, value); }

    // The store's calls run where they are made; the program makes them on its key-store worker.
    const aurelin::testing::MainThreadFlushesMeant flushesMeant;
    support::TempSupport temp;
    QString keyFolder = temp.path(QStringLiteral("data/Velmora"));
    mutable support::InMemoryKeychain keychain;
};

TEST_F(SecretStoreTest, AKeyIsStoredAndReadBackTrimmed)
{
    const SecretStore::WriteResult stored = store().setAPIKey(QStringLiteral("  \tAIza-1\n"), Location::google());
    EXPECT_TRUE(stored.stored);
    EXPECT_EQ(stored.status, keychain_status::success);
    EXPECT_EQ(item(Location::google()), QByteArray("AIza-1"));
    EXPECT_EQ(store().apiKey(Location::google()), QStringLiteral("AIza-1"));
    EXPECT_FALSE(QFile::exists(keyFile(QStringLiteral("google.key"))));

    // Without the keyring the key file holds exactly the trimmed key.
    const SecretStore::WriteResult filed = store(false).setAPIKey(QStringLiteral(" 钥-2 \r\n"), Location::zor());
    EXPECT_TRUE(filed.stored);
    EXPECT_EQ(filed.status, keychain_status::notAvailable);
    EXPECT_EQ(fileBytes(keyFile(QStringLiteral("zor.key"))), QStringLiteral("钥-2").toUtf8());
    EXPECT_EQ(store(false).apiKey(Location::zor()), QStringLiteral("钥-2"));
}

TEST_F(SecretStoreTest, DeletingAKeyThatWasNeverStoredSucceeds)
{
    const SecretStore::WriteResult deleted = store().setAPIKey(QStringLiteral(" \n"), Location::gemini());
    EXPECT_TRUE(deleted.stored);
    EXPECT_EQ(deleted.status, keychain_status::itemNotFound);

    // Deleting a stored key removes the item and the key file.
    putItem(Location::gemini(), "g-1");
    writeBytes(keyFile(QStringLiteral("gemini.key")), "g-0");
    EXPECT_TRUE(store().setAPIKey({}, Location::gemini()).stored);
    EXPECT_FALSE(item(Location::gemini()));
    EXPECT_FALSE(QFile::exists(keyFile(QStringLiteral("gemini.key"))));
}

// Under the test runner without "VLM_KEYCHAIN_TESTS" the keyring is never called.
TEST_F(SecretStoreTest, UnderTheTestRunnerOnlyKeyFilesAreUsed)
{
    putItem(Location::google(), "in-keyring");
    EXPECT_FALSE(store(false).keychainIsReachable());
    EXPECT_EQ(store(false).apiKey(Location::google()), std::nullopt);
    writeBytes(keyFile(QStringLiteral("google.key")), "in-file\n");
    EXPECT_EQ(store(false).apiKey(Location::google()), QStringLiteral("in-file"));

    const SecretStore::WriteResult older = store(false).setAPIKey(QStringLiteral("sk-old"), Location::olderOpenAI());
    EXPECT_FALSE(older.stored);
    EXPECT_EQ(older.status, keychain_status::notAvailable);
    EXPECT_TRUE(store(false).setAPIKey({}, Location::google()).stored);
    EXPECT_FALSE(QFile::exists(keyFile(QStringLiteral("google.key"))));
    EXPECT_TRUE(keychain.calls().isEmpty());

    // Outside a test runner the keyring is used.
    EXPECT_TRUE(SecretStore(keychain, {}, keyFolder, false).keychainIsReachable());
}

// What a key file holds decides before the keyring; a file without a key counts as none.
TEST_F(SecretStoreTest, AKeyFileWinsUnlessItHoldsNoKey)
{
    putItem(Location::zor(), "from-keyring");
    writeBytes(keyFile(QStringLiteral("zor.key")), "from-file");
    EXPECT_EQ(store().apiKey(Location::zor()), QStringLiteral("from-file"));

    writeBytes(keyFile(QStringLiteral("zor.key")), " \n\t\r\n\xe3\x80\x80");
    EXPECT_EQ(store().apiKey(Location::zor()), QStringLiteral("from-keyring"));
    EXPECT_EQ(store(false).apiKey(Location::zor()), std::nullopt);

    writeBytes(keyFile(QStringLiteral("zor.key")), "\xff\xfe-not-text");
    EXPECT_EQ(store(false).apiKey(Location::zor()), std::nullopt);

    // Keyring values are read as they are; bytes that are not text are no key.
    putItem(Location::google(), " spaced ");
    EXPECT_EQ(store().apiKey(Location::google()), QStringLiteral(" spaced "));
    putItem(Location::google(), "\xc3\x28");
    EXPECT_EQ(store().apiKey(Location::google()), std::nullopt);
}

// A key file left from a time without a keyring must not win over the key the user stores
// later in the keyring.
TEST_F(SecretStoreTest, ChangingAKeyInTheKeyringRemovesAStaleKeyFile)
{
    putItem(Location::google(), "K0");
    writeBytes(keyFile(QStringLiteral("google.key")), "K1");
    const SecretStore::WriteResult changed = store().setAPIKey(QStringLiteral("K2"), Location::google());
    EXPECT_TRUE(changed.stored);
    EXPECT_EQ(changed.status, keychain_status::success);
    EXPECT_FALSE(QFile::exists(keyFile(QStringLiteral("google.key"))));
    EXPECT_EQ(item(Location::google()), QByteArray("K2"));
    EXPECT_EQ(store().apiKey(Location::google()), QStringLiteral("K2"));
}

// When the keyring cannot take a key the key file does, and the add's status tells why.
TEST_F(SecretStoreTest, AFailedAddFallsBackToTheKeyFile)
{
    keychain.failAll(Operation::add, keychain_status::failed, QStringLiteral("locked"));
    const SecretStore::WriteResult stored = store().setAPIKey(QStringLiteral("zor-1"), Location::zor());
    EXPECT_TRUE(stored.stored);
    EXPECT_EQ(stored.status, keychain_status::failed);
    EXPECT_EQ(stored.message, QStringLiteral("locked"));
    EXPECT_EQ(fileBytes(keyFile(QStringLiteral("zor.key"))), QByteArray("zor-1"));

    // A location without a key file has nowhere to go.
    const SecretStore::WriteResult older = store().setAPIKey(QStringLiteral("sk"), Location::olderOpenAI());
    EXPECT_FALSE(older.stored);
    EXPECT_EQ(older.status, keychain_status::failed);

    // An update failing otherwise than for a missing item deletes the item before the add.
    keychain.clearFailures();
    keychain.clearCalls();
    putItem(Location::gemini(), "g-0");
    keychain.failAll(Operation::update, keychain_status::failed);
    EXPECT_TRUE(store().setAPIKey(QStringLiteral("g-1"), Location::gemini()).stored);
    const Location gemini = Location::gemini();
    const QList<support::InMemoryKeychain::Call> expected{
        {Operation::update, gemini.service, gemini.account, "g-1"},
        {Operation::remove, gemini.service, gemini.account, {}},
        {Operation::add, gemini.service, gemini.account, "g-1"},
    };
    EXPECT_EQ(keychain.calls(), expected);
    EXPECT_EQ(item(gemini), QByteArray("g-1"));
}

// The key file is the user's only for its whole life: made under umask 000 it is still 0600, in
// a folder made 0700, with no temporary left beside it.
TEST_F(SecretStoreTest, KeyFilesAreOwnerOnly)
{
    const mode_t saved = ::umask(0);
    const bool stored = store(false).setAPIKey(QStringLiteral("secret"), Location::openAI()).stored;
    const bool restored = store(false).setAPIKey(QStringLiteral("secret-2"), Location::openAI()).stored;
    ::umask(saved);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(restored);

    struct stat file {};
    ASSERT_EQ(::stat(QFile::encodeName(keyFile(QStringLiteral("openai.key"))).constData(), &file), 0);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(keyFolder).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(QDir(keyFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("openai.key")});
    EXPECT_EQ(fileBytes(keyFile(QStringLiteral("openai.key"))), QByteArray("secret-2"));
}

// The older builds' key is found trimmed and left where it is: its removal waits until the key
// has a new home.
TEST_F(SecretStoreTest, TheLegacyDefaultsKeyIsReadTrimmedAndLeftInPlace)
{
    UserDefaults& defaults = temp.defaults();
    EXPECT_EQ(SecretStore::legacyKeyInDefaults(defaults, QStringLiteral("openai_api_key")), std::nullopt);
    defaults.setString(QStringLiteral("openai_api_key"), QStringLiteral("  sk-legacy\n"));
    EXPECT_EQ(SecretStore::legacyKeyInDefaults(defaults, QStringLiteral("openai_api_key")), QStringLiteral("sk-legacy"));
    EXPECT_TRUE(temp.reopenDefaults().contains(QStringLiteral("openai_api_key")));

    defaults.setString(QStringLiteral("openai_api_key"), QStringLiteral(" \n"));
    EXPECT_EQ(SecretStore::legacyKeyInDefaults(defaults, QStringLiteral("openai_api_key")), std::nullopt);
}

// What a read says: a key and where it is, nothing stored and where a key would go, or, when the
// keyring does not answer plainly, that nothing is known.
TEST_F(SecretStoreTest, AReadTellsFoundAbsentAndUnknownApart)
{
    using Outcome = SecretStore::ReadResult::Outcome;
    using Place = SecretStore::Place;
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool keychainTests;
        Outcome outcome;
        QString key;
        Place place;
    };
    const Location google = Location::google();
    const std::vector<Case> cases{
        {"an item", [&] { putItem(google, "AIza-1"); }, true, Outcome::found, QStringLiteral("AIza-1"), Place::keyring},
        {"a key file", [&] { writeBytes(keyFile(QStringLiteral("google.key")), "AIza-2"); }, true, Outcome::found,
         QStringLiteral("AIza-2"), Place::keyFile},
        {"no item", [] {}, true, Outcome::absent, {}, Place::keyring},
        {"an empty item", [&] { putItem(google, ""); }, true, Outcome::absent, {}, Place::keyring},
        {"no keyring used", [] {}, false, Outcome::absent, {}, Place::keyFile},
        {"a keyring that did not answer",
         [&] { keychain.failAll(Operation::read, keychain_status::noAnswer, QStringLiteral("timed out")); }, true,
         Outcome::unknown, {}, Place::unknown},
        {"a keyring out of reach", [&] { keychain.failAll(Operation::read, keychain_status::notAvailable); }, true,
         Outcome::unknown, {}, Place::unknown},
        {"a locked keyring", [&] { keychain.failAll(Operation::read, keychain_status::failed); }, true,
         Outcome::unknown, {}, Place::unknown},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        keychain.clearFailures();
        keychain.remove(google.service, google.account);
        QFile::remove(keyFile(QStringLiteral("google.key")));
        row.prepare();
        const SecretStore::ReadResult read = store(row.keychainTests).read(google);
        EXPECT_EQ(read.outcome, row.outcome);
        EXPECT_EQ(read.key, row.key);
        EXPECT_EQ(read.place, row.place);
        EXPECT_EQ(store(row.keychainTests).apiKey(google),
                  row.outcome == Outcome::found ? std::optional(row.key) : std::nullopt);
    }
    keychain.clearFailures();
    keychain.failAll(Operation::read, keychain_status::noAnswer, QStringLiteral("timed out"));
    EXPECT_EQ(store().read(google).message, QStringLiteral("timed out"));
}

// A write says where the key went: the keyring, or the key file when the keyring refused it.
TEST_F(SecretStoreTest, AWriteTellsWhereTheKeyWent)
{
    using Place = SecretStore::Place;
    EXPECT_EQ(store().setAPIKey(QStringLiteral("g-1"), Location::gemini()).place, Place::keyring);
    EXPECT_EQ(store().setAPIKey(QString(), Location::gemini()).place, Place::keyring);
    EXPECT_EQ(store(false).setAPIKey(QStringLiteral("g-2"), Location::gemini()).place, Place::keyFile);

    keychain.failAll(Operation::add, keychain_status::failed);
    keychain.failAll(Operation::update, keychain_status::failed);
    const SecretStore::WriteResult refused = store().setAPIKey(QStringLiteral("g-3"), Location::gemini());
    EXPECT_TRUE(refused.stored);
    EXPECT_EQ(refused.place, Place::keyFile);
    EXPECT_EQ(fileBytes(keyFile(QStringLiteral("gemini.key"))), QByteArray("g-3"));

    // Neither the keyring nor the key file: the key is nowhere new.
    writeBytes(temp.path(QStringLiteral("data/blocked")), "a file where the key folder belongs");
    const SecretStore blocked(keychain, [] {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("VLM_KEYCHAIN_TESTS"), QStringLiteral("1"));
        return environment;
    }(), temp.path(QStringLiteral("data/blocked")), true);
    const SecretStore::WriteResult lost = blocked.setAPIKey(QStringLiteral("g-4"), Location::gemini());
    EXPECT_FALSE(lost.stored);
    EXPECT_EQ(lost.place, Place::unknown);
}

TEST_F(SecretStoreTest, AdoptingTheOpenAIKey)
{
    using Outcome = SecretStore::ReadResult::Outcome;
    const Location openAI = Location::openAI();
    const Location older = Location::olderOpenAI();

    // A current key wins; the legacy value is dropped, not stored.
    putItem(openAI, "sk-current");
    SecretStore::ReadResult adopted = store().adoptedKey(QStringLiteral("sk-legacy"), openAI);
    EXPECT_EQ(adopted.outcome, Outcome::found);
    EXPECT_EQ(adopted.key, QStringLiteral("sk-current"));
    EXPECT_EQ(adopted.place, SecretStore::Place::keyring);
    EXPECT_EQ(item(openAI), QByteArray("sk-current"));
    for (const auto& call : keychain.calls()) {
        EXPECT_EQ(call.operation, Operation::read);
    }

    // Only the older account: moved to the current one.
    keychain.remove(openAI.service, openAI.account);
    putItem(older, "sk-old");
    EXPECT_EQ(store().adoptedKey(QStringLiteral("sk-legacy"), openAI).key, QStringLiteral("sk-old"));
    EXPECT_EQ(item(openAI), QByteArray("sk-old"));
    EXPECT_FALSE(item(older));

    // Only the legacy value: stored at the current account.
    keychain.remove(openAI.service, openAI.account);
    adopted = store().adoptedKey(QStringLiteral("sk-legacy"), openAI);
    EXPECT_EQ(adopted.outcome, Outcome::found);
    EXPECT_EQ(adopted.key, QStringLiteral("sk-legacy"));
    EXPECT_EQ(item(openAI), QByteArray("sk-legacy"));

    // Nothing anywhere.
    keychain.remove(openAI.service, openAI.account);
    adopted = store().adoptedKey(std::nullopt, openAI);
    EXPECT_EQ(adopted.outcome, Outcome::absent);
    EXPECT_EQ(adopted.key, QString());
}

// When the keyring does not say what it holds, adoption stops there: neither the older item nor
// the legacy value is moved over what may be stored.
TEST_F(SecretStoreTest, AdoptionTouchesNothingWhileTheKeyringDoesNotAnswer)
{
    using Outcome = SecretStore::ReadResult::Outcome;
    putItem(Location::olderOpenAI(), "sk-old");
    keychain.failAll(Operation::read, keychain_status::noAnswer);
    EXPECT_EQ(store().adoptedKey(QStringLiteral("sk-legacy"), Location::openAI()).outcome, Outcome::unknown);
    for (const auto& call : keychain.calls()) {
        EXPECT_EQ(call.operation, Operation::read);
        EXPECT_EQ(call.account, Location::openAI().account) << "the older item was not even asked for";
    }
    EXPECT_FALSE(item(Location::openAI()));
    EXPECT_EQ(item(Location::olderOpenAI()), QByteArray("sk-old"));
}

// When the older key cannot be copied (keyring and key file both refuse it), the older item
// stays, and the key is still used.
TEST_F(SecretStoreTest, AnOlderKeyThatCannotBeCopiedStays)
{
    const Location older = Location::olderOpenAI();
    putItem(older, "sk-old");
    keychain.failAll(Operation::add, keychain_status::failed);
    writeBytes(keyFolder, "a file where the key folder belongs");
    EXPECT_EQ(store().adoptedKey(std::nullopt, Location::openAI()).key, QStringLiteral("sk-old"));
    EXPECT_EQ(item(older), QByteArray("sk-old"));
    EXPECT_FALSE(item(Location::openAI()));
}

} // namespace
