/*
 * Supplies the version and build texts of the running program and picks the release note that
 * belongs to it. The build text is parsed to a number and looked up in the notes read from the
 * install folder. Results are kept for the life of the process, so a notes file changed later is
 * not seen until a restart.
 */
#include "records/app_build_metadata.h"

#include "base/atomic_file.h"

#include <QCoreApplication>
#include <QDir>

#include <charconv>
#include <string>

// Set for this one file by the build (the project version and the AURELIN_BUILD_NUMBER cache
// variable).
#ifndef AURELIN_APP_VERSION
#define AURELIN_APP_VERSION ""
#endif
#ifndef AURELIN_BUILD_NUMBER
// Both macros must expand to quoted literals, not bare numbers, because QStringLiteral takes only
// a string literal.
#define AURELIN_BUILD_NUMBER ""
#endif

namespace aurelin::AppBuildMetadata {

Identity identity(const QString& configuredVersion, const QString& configuredBuild)
{
    // Each part is replaced on its own: "1.2" with an empty build gives "1.2" and "0".
    return Identity{configuredVersion.isEmpty() ? QStringLiteral("0.0.0") : configuredVersion,
                    configuredBuild.isEmpty() ? QStringLiteral("0") : configuredBuild};
}

QString version()
{
    static const QString value =
        identity(QStringLiteral(AURELIN_APP_VERSION), QStringLiteral(AURELIN_BUILD_NUMBER)).version;
    return value;
}

QString build()
{
    static const QString value =
        identity(QStringLiteral(AURELIN_APP_VERSION), QStringLiteral(AURELIN_BUILD_NUMBER)).build;
    return value;
}

QString notesPath()
{
    // From /opt/aurelin/bin this gives /opt/aurelin/share/aurelin/BuildNotes.json.
    return QDir::cleanPath(QCoreApplication::applicationDirPath()
                           + QStringLiteral("/../share/aurelin/BuildNotes.json"));
}

QList<BuildNote> readNotes(const QString& path)
{
    const auto bytes = readWholeFile(path);
    return bytes ? BuildNote::listFromJson(*bytes) : QList<BuildNote>{};
}

const QList<BuildNote>& notes()
{
    // The first call must come after the QCoreApplication exists, since the path depends on it and
    // the result is never read again.
    static const QList<BuildNote> read = readNotes(notesPath());
    return read;
}

std::optional<BuildNote> current()
{
    return currentNote(build(), notes());
}

std::optional<BuildNote> currentNote(const QString& buildText, const QList<BuildNote>& notes)
{
    // Must precede the fallback below, because first() may not be called on an empty list.
    if (notes.isEmpty()) {
        return std::nullopt;
    }
    if (const auto number = parseBuildNumber(buildText)) {
        for (const BuildNote& note : notes) {
            if (note.build == *number) {
                return note;
            }
        }
    }
    // Reached when the text is no number or no note carries that number.
    return notes.first();
}

std::optional<qint64> parseBuildNumber(QStringView text)
{
    std::string digits;
    qsizetype start = 0;
    // std::from_chars accepts a leading minus but no plus, so "-" is copied and "+" is dropped:
    // "+12" is parsed as "12".
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        if (text.front() == u'-') {
            digits.push_back('-');
        }
        start = 1;
    }
    // Catches the empty text and a sign standing alone.
    if (start == text.size()) {
        return std::nullopt;
    }
    for (qsizetype i = start; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Refusing all but ASCII digits, full-width ones included, also keeps the cast to char
        // below lossless.
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        digits.push_back(char(c));
    }
    qint64 value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Overflow ends here: 9223372036854775808, one above the largest qint64, gives nothing.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace aurelin::AppBuildMetadata
