/*
 * Follows a build number from text to the release note that belongs to it: the text is parsed
 * strictly, the number is looked up in a list of notes, and the list is read from a JSON file. The
 * lookup tests pass their own lists in, so they need no installed notes file. The last tests look
 * at what the test binary itself reports.
 */
#include "records/app_build_metadata.h"

#include <gtest/gtest.h>

#include <limits>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace aurelin;

namespace {

// Build and title are the parts that vary, so two notes with the same build still compare unequal
// and a test can tell which of them came back.
BuildNote note(qint64 build, const QString& title = {})
{
    return BuildNote{build, QStringLiteral("1.0"), QStringLiteral("d"), title, QStringLiteral("x")};
}

TEST(AppBuildMetadataTest, ParsesBuildNumbersStrictly)
{
    struct Case {
        QString text;
        std::optional<qint64> number;
    };
    // An optional single sign and ASCII digits are accepted, and blanks are not trimmed. Both
    // limits of qint64 still parse, while one above the maximum gives no value instead of
    // wrapping.
    const Case cases[] = {
        {"123", 123},
        {"+123", 123},
        {"-7", -7},
        {"0", 0},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"123 ", std::nullopt},
        {" 123", std::nullopt},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"++1", std::nullopt},
        {"１２", std::nullopt}, // full-width digits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppBuildMetadata::parseBuildNumber(c.text), c.number) << c.text.toStdString();
    }
}

TEST(AppBuildMetadataTest, CurrentNoteIsTheFirstWithTheBuildElseTheFirst)
{
    const QList<BuildNote> repeated{note(125, "a"), note(123, "b"), note(123, "c")};
    EXPECT_EQ(AppBuildMetadata::currentNote("123", repeated), repeated[1]);
    EXPECT_EQ(AppBuildMetadata::currentNote("+123", repeated), repeated[1]);
    const QList<BuildNote> others{note(125, "a"), note(124, "b")};
    for (const char* build : {"123", "123 ", "12a", "", "0"}) {
        EXPECT_EQ(AppBuildMetadata::currentNote(build, others), others[0]) << build;
    }
    // Zero is a number to look up, not a sign of failed parsing: here it finds the second note,
    // while in the list above, which has no build 0, it fell back to the first.
    const QList<BuildNote> withZero{note(5, "a"), note(0, "b")};
    EXPECT_EQ(AppBuildMetadata::currentNote("0", withZero), withZero[1]);
    EXPECT_EQ(AppBuildMetadata::currentNote("123", {}), std::nullopt);
}

TEST(AppBuildMetadataTest, NotesFileMissingOrUnreadableGivesNoNotes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("BuildNotes.json"));
    EXPECT_TRUE(AppBuildMetadata::readNotes(path).isEmpty());

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"([{"build":7,"version":"1.0","date":"d","title":"t","detail":"x"}])");
    file.close();
    // The inner parentheses keep the macro from splitting its argument at the commas between the
    // braces.
    EXPECT_EQ(AppBuildMetadata::readNotes(path), QList<BuildNote>{(BuildNote{7, "1.0", "d", "t", "x"})});

    // A test binary has no install folder around it: no notes, no current note.
    EXPECT_TRUE(AppBuildMetadata::notesPath().endsWith(QStringLiteral("/share/aurelin/BuildNotes.json")));
    EXPECT_TRUE(AppBuildMetadata::notes().isEmpty());
    EXPECT_EQ(AppBuildMetadata::current(), std::nullopt);
}

TEST(AppBuildMetadataTest, VersionAndBuildComeFromTheBuild)
{
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(AppBuildMetadata::version()).hasMatch())
        << AppBuildMetadata::version().toStdString();
    EXPECT_TRUE(AppBuildMetadata::parseBuildNumber(AppBuildMetadata::build()));
}

} // namespace
