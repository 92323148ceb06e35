/*
 * Checks how a release is downloaded and verified, using a fake release server that is reached
 * through a gh command. download makes a folder Aurelin-<tag> with a marker file in it, lets gh
 * fetch the package and its three partners, then compares the package's SHA-256 with the published
 * text. Most tests look at the returned path or failure and then at what is left on disk, because
 * each way of failing has its own rule: a foreign folder stays untouched, a failed gh run leaves
 * the marked folder, and a mismatch or an incomplete set removes it.
 */
#include "release_fixture.h"

#include "base/atomic_file.h"
#include "base/file_error.h"
#include "support/disk_flush_faults.h"
#include "support/event_loop_stall.h"
#include "support/flush_tripwire.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

using Release = FakeReleaseServer::Release;

// Lowercase hex of 64 characters, the form in which the failures below quote the actual digest.
QByteArray digestOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Hidden entries are included because the marker's name starts with a dot. Sorting by name lets a
// test compare the whole list; a folder that doesn't exist gives an empty one.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

const QString tag = QStringLiteral("v1.4.0-90");
const QByteArray updateServiceDownloadPackage = "the installed application, packed";

class UpdateServiceDownloadTest : public ReleaseFixture {
protected:
    // For the tag above this is Aurelin-v1.4.0-90 inside the temporary folder.
    [[nodiscard]] QString folder() const { return downloads.filePath(QStringLiteral("Aurelin-") + tag); }

    // GoogleTest builds a new fixture for each test, so every test starts with an empty downloads
    // folder.
    QTemporaryDir downloads;
};

// The published digest is compared trimmed and in any case; the folder keeps every file.
TEST_F(UpdateServiceDownloadTest, AMatchingPackageIsKeptWithItsPartners)
{
    // Uppercase with a line break at the end, while the computed digest is lowercase, so both
    // tolerances are needed for a match.
    server.addRelease(release(tag, updateServiceDownloadPackage, digestOf(updateServiceDownloadPackage).toUpper() + "\n"));
    const UpdateService updates = service();
    const QString path = awaitTask(updates.download(detailed(tag, 90), downloads.path()));

    EXPECT_EQ(path, folder() + QStringLiteral("/aurelin.tar.gz"));
    EXPECT_EQ(readWholeFile(path), updateServiceDownloadPackage);
    EXPECT_EQ(entriesOf(folder()), (QStringList{".aurelin-download", "aurelin.tar.gz", "aurelin.tar.gz.manifest",
                                                "aurelin.tar.gz.manifest.sig", "aurelin.tar.gz.sha256"}));
}

// Whatever goes wrong after gh has run removes the folder with everything in it.
TEST_F(UpdateServiceDownloadTest, AMismatchOrAMissingAssetRemovesTheFolder)
{
    const QString digest = QString::fromLatin1(digestOf(updateServiceDownloadPackage));
    struct Case {
        const char* name;
        Release release;
        Failure expected;
    };
    // The digest is right, but the file name behind it is not cut off: the whole trimmed text is
    // compared, so this counts as a mismatch.
    Release namedDigest = release(tag, updateServiceDownloadPackage, digest.toLatin1() + "  aurelin.tar.gz\n");
    Release wrongDigest = release(tag, updateServiceDownloadPackage, "  ABCDEF0123456789ABCDEF  \n");
    Release noPackage = release(tag, updateServiceDownloadPackage, digest.toLatin1());
    // Assets are removed by position: the package is first, the manifest third and the signature
    // last. A different order in release() would make these cases drop the wrong file.
    noPackage.assets.erase(noPackage.assets.begin());
    Release noSignature = release(tag, updateServiceDownloadPackage, digest.toLatin1());
    noSignature.assets.pop_back();
    Release noManifest = release(tag, updateServiceDownloadPackage, digest.toLatin1());
    noManifest.assets.erase(noManifest.assets.begin() + 2);
    // These bytes are not valid UTF-8. Such a checksum is treated as one that never arrived, not
    // as a digest that differs.
    Release latin1Checksum = release(tag, updateServiceDownloadPackage, "\xe9t\xe9");
    // One failure serves every incomplete set, whichever partner is missing.
    const Failure incomplete = Failure::download(QStringLiteral("没拿到 aurelin.tar.gz 或它的校验和。"));
    const Case cases[] = {
        {"a digest followed by the file name", namedDigest,
         Failure::checksumMismatch(digest + QStringLiteral("  aurelin.tar.gz"), digest)},
        {"another digest", wrongDigest, Failure::checksumMismatch(QStringLiteral("ABCDEF0123456789ABCDEF"), digest)},
        {"no package", noPackage, incomplete},
        {"no signature", noSignature, incomplete},
        {"no manifest", noManifest, incomplete},
        {"a checksum that is not UTF-8", latin1Checksum, incomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases publish the same tag, so each gets its own server and its own gh that talks to
        // it.
        FakeReleaseServer cased(repository);
        ASSERT_TRUE(cased.listen());
        cased.addRelease(c.release);
        const UpdateService updates = service({}, installGh(cased, QStringLiteral("gh-cased")));
        EXPECT_EQ(failureOf(updates.download(detailed(tag, 90), downloads.path())), c.expected);
        // Also the precondition of the next case, which downloads into the same folder name.
        EXPECT_FALSE(QFileInfo::exists(folder()));
    }

    // The text shows only the first twelve characters of each digest. Here the two values differ
    // only in the file name at the end, so both halves of the message read the same.
    const Failure mismatch = Failure::checksumMismatch(digest + QStringLiteral("  aurelin.tar.gz"), digest);
    EXPECT_EQ(mismatch.errorDescription(), QStringLiteral("下载下来的文件和发布的校验和对不上（期望 ") + digest.left(12)
                                               + QStringLiteral("…，实际 ") + digest.left(12)
                                               + QStringLiteral("…）。已经删掉，不要装它。"));
}

// A failed gh run is passed on and leaves the folder as gh left it; the next attempt of the
// same tag starts from an empty folder.
TEST_F(UpdateServiceDownloadTest, ASecondDownloadStartsFromAnEmptyFolder)
{
    const UpdateService updates = service();
    // Nothing is published yet, so gh itself fails. The marker was written before gh ran, which is
    // why it is the one entry left and why the next attempt may clear the folder.
    EXPECT_EQ(failureOf(updates.download(detailed(tag, 90), downloads.path())),
              Failure::gone(QStringLiteral("release not found")));
    EXPECT_EQ(entriesOf(folder()), QStringList{".aurelin-download"});
    {
        // The braces end this guard right after the write, before the next download runs.
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        // writeFileAtomically returns an error or nothing, so a false result means the file was
        // written.
        ASSERT_FALSE(writeFileAtomically(QDir(folder()).filePath(QStringLiteral("stale.part")), "left over"));
    }
    // A folder within a folder, so clearing has to go down the tree and not just delete files.
    ASSERT_TRUE(QDir(folder()).mkpath(QStringLiteral("nested/deeper")));

    server.addRelease(release(tag, updateServiceDownloadPackage, digestOf(updateServiceDownloadPackage)));
    awaitTask(updates.download(detailed(tag, 90), downloads.path()));
    EXPECT_FALSE(entriesOf(folder()).contains(QStringLiteral("stale.part")));
    EXPECT_FALSE(entriesOf(folder()).contains(QStringLiteral("nested")));
    // The marker, the package, its checksum, its manifest and the signature.
    EXPECT_EQ(entriesOf(folder()).size(), 5);
}

// Only a folder with our marker is ever removed; any other one of that name stays untouched.
// The user reads its name, the debug log its path.
TEST_F(UpdateServiceDownloadTest, AFolderWeDidNotMakeIsLeftAlone)
{
    server.addRelease(release(tag, updateServiceDownloadPackage, digestOf(updateServiceDownloadPackage)));
    {
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        // This write also creates the folder, which therefore exists under the updater's name but
        // without its marker.
        ASSERT_FALSE(writeFileAtomically(QDir(folder()).filePath(QStringLiteral("thesis.odt")), "the user's work"));
    }
    const QString elsewhere = downloads.filePath(QStringLiteral("elsewhere"));
    {
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        // The marker lies in the folder the link below points to. Seen through the link it looks
        // like the updater's own, so the link itself has to be noticed; otherwise the contents of
        // a folder elsewhere would be cleared.
        ASSERT_FALSE(writeFileAtomically(QDir(elsewhere).filePath(QStringLiteral(".aurelin-download")), ""));
    }
    const QString linkedTag = QStringLiteral("v1.4.1-91");
    const QString linked = downloads.filePath(QStringLiteral("Aurelin-") + linkedTag);
    ASSERT_TRUE(QFile::link(elsewhere, linked));
    const QString fileTag = QStringLiteral("v1.4.2-92");
    const QString file = downloads.filePath(QStringLiteral("Aurelin-") + fileTag);
    {
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        // The third way a name can be taken: a plain file where the folder should go.
        ASSERT_FALSE(writeFileAtomically(file, "a file"));
    }

    const UpdateService updates = service();
    // The build number is 90 for all three, as the folder's name depends on the tag alone.
    for (const auto& [builtTag, path] : {std::pair{tag, folder()}, std::pair{linkedTag, linked}, std::pair{fileTag, file}}) {
        SCOPED_TRACE(path.toStdString());
        const std::optional<Failure> failure = failureOf(updates.download(detailed(builtTag, 90), downloads.path()));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->errorDescription(), QStringLiteral("下载失败：下载文件夹里已经有一个不是 Aurelin 建的「Aurelin-")
                                                   + builtTag + QStringLiteral("」，没有动它。把它移走或改名后再试。"));
        // The full path appears only in the detail for the log; the description above quotes just
        // the name.
        EXPECT_TRUE(failure->systemDetail().startsWith(path)) << failure->systemDetail().toStdString();
    }
    EXPECT_EQ(readWholeFile(QDir(folder()).filePath(QStringLiteral("thesis.odt"))), "the user's work");
    EXPECT_EQ(entriesOf(folder()), QStringList{"thesis.odt"});
    EXPECT_EQ(entriesOf(elsewhere), QStringList{".aurelin-download"});
    EXPECT_EQ(readWholeFile(file), "a file");
    // The folder is examined before gh is started, so the server never hears of these attempts.
    EXPECT_TRUE(server.received().empty());
}

TEST_F(UpdateServiceDownloadTest, NamesThatAreNotSafeCreateNothing)
{
    // One bad name each in the tag, the package and a partner file: a path that climbs out of the
    // folder, a leading dot that would hide the file, and a wildcard that could match other names.
    AvailableBuild climbing = detailed(QStringLiteral("v1/../../x"), 1);
    AvailableBuild hidden = detailed(tag, 90);
    hidden.dmgAsset = QStringLiteral(".hidden.tar.gz");
    AvailableBuild globbing = detailed(tag, 90);
    globbing.signatureAsset = QStringLiteral("*");
    const UpdateService updates = service();
    for (const auto& [build, name] : {std::pair{climbing, climbing.tag}, std::pair{hidden, hidden.dmgAsset},
                                      std::pair{globbing, globbing.signatureAsset}}) {
        // The failure quotes the name that was refused, so the three cases can't be mistaken for
        // one another.
        EXPECT_EQ(failureOf(updates.download(build, downloads.path())),
                  Failure::query(QStringLiteral("这一版的名字不能安全地用作文件名：") + name));
    }
    // The names are checked before anything is made, so not even a folder with a marker appears.
    EXPECT_TRUE(entriesOf(downloads.path()).isEmpty());
    EXPECT_TRUE(server.received().empty());
}

// A package of tens of megabytes streams through the fake server's socket and the tool's
// pipe-free download; this test takes about a second for the hashing on both sides.
TEST_F(UpdateServiceDownloadTest, ALargePackageStreamsThroughAndMatches)
{
    // Left uninitialized because the loop below sets every byte.
    QByteArray large(50 * 1000 * 1000, Qt::Uninitialized);
    // Taking the pointer once avoids the detach check that QByteArray's own index operator makes
    // on each write.
    char* bytes = large.data();
    for (qsizetype i = 0; i < large.size(); ++i) {
        // Gives 0, 30, 61, 92 and so on: repeatable, yet varied enough that a lost or misplaced
        // piece would normally change the digest.
        bytes[i] = char((i * 7919) >> 8);
    }
    server.addRelease(release(tag, large, digestOf(large)));
    const UpdateService updates = service();
    const QString path = awaitTask(updates.download(detailed(tag, 90), downloads.path()));
    // The size is enough here, since download returns a path only after the digest has matched.
    EXPECT_EQ(QFileInfo(path).size(), large.size());
    EXPECT_TRUE(server.fetchedAssets().contains(QStringLiteral("aurelin.tar.gz")));
}

TEST_F(UpdateServiceDownloadTest, DigestsAreReadOnAWorkerThreadOrFailReadably)
{
    const QString path = downloads.filePath(QStringLiteral("abc"));
    {
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        ASSERT_FALSE(writeFileAtomically(path, "abc"));
    }
    // The published SHA-256 test value for "abc", so the expectation doesn't rest on the same Qt
    // hashing that digestOf uses.
    EXPECT_EQ(awaitTask(UpdateService::sha256(path)),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

    const QString missing = downloads.filePath(QStringLiteral("gone.tar.gz"));
    const std::optional<Failure> failure = failureOf(UpdateService::sha256(missing));
    // The reason names the file without its folder, and the description below puts its own
    // sentence in front of that reason.
    EXPECT_EQ(failure, Failure::checksumUnreadable(QStringLiteral("未能打开文件“gone.tar.gz”，因为它不存在。")));
    EXPECT_EQ(failure->errorDescription(),
              QStringLiteral("算不出下载文件的校验和，所以没法确认它是不是原件：未能打开文件“gone.tar.gz”，因为它不存在。"));
}

} // namespace

namespace {

// The download folder and its marker are made off the window's thread: while the disk holds
// the marker's flush, the loop goes on; a marker the disk refuses fails the download as before.
TEST_F(UpdateServiceDownloadTest, TheMarkerIsWrittenWhileTheWindowTurns)
{
    server.addRelease(release(tag, updateServiceDownloadPackage, digestOf(updateServiceDownloadPackage)));
    const UpdateService updates = service();
    {
        DiskFlushFaults disk;
        // Holds only the flush of the marker for 1.5 seconds. If the marker were written on the
        // window's thread, the meter would see that time as a stall.
        disk.stall(DiskFlushFaults::endingWith(QStringLiteral("/.aurelin-download")), std::chrono::milliseconds(1500));
        EventLoopStallMeter meter;
        const QString path = awaitTask(updates.download(detailed(tag, 90), downloads.path()));
        EXPECT_LT(meter.longestStallMs(), noticeableStallMs);
        // Shows that the flush was really held; without it the test would also pass if the marker
        // were never flushed.
        EXPECT_FALSE(disk.held().empty());
        EXPECT_EQ(readWholeFile(path), updateServiceDownloadPackage);
    }
    // A new object after the block above has ended, so the stall is over and only the refusal
    // applies.
    DiskFlushFaults disk;
    disk.fail(DiskFlushFaults::endingWith(QStringLiteral("/.aurelin-download")));
    // The disk's error comes through as a FileError and not as the service's own Failure, which is
    // why failureOf isn't used here.
    EXPECT_THROW((void)awaitTask(updates.download(detailed(tag, 90), downloads.path())), FileError);
    // The folder from the first download was still there with its package. The second attempt
    // clears it before writing a new marker, and after the refusal no folder is left.
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

} // namespace
