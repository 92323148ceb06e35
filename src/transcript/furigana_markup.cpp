/*
 * Splits inline furigana text into runs and tells kanji from kana. Text is first cut into
 * graphemes, and runs() makes one left-to-right pass over them, pairing an opening bracket with
 * the next closing one and with the kanji directly before it. plain() is built on runs(), so both
 * agree on what counts as an annotation. The functions keep no state between calls.
 */
#include "transcript/furigana_markup.h"

#include "base/text.h"

namespace aurelin {
namespace {

// A grapheme can hold several scalars and every one has to lie in the range, so a kanji followed
// by a variation selector does not pass. Empty input gives false.
bool allScalarsIn(QStringView character, char32_t low, char32_t high)
{
    if (character.isEmpty()) {
        return false;
    }
    for (const char32_t scalar : text::scalars(character)) {
        if (scalar < low || scalar > high) {
            return false;
        }
    }
    return true;
}

bool isOpening(QStringView c)
{
    return c == u"(" || c == u"（";
}

bool isClosing(QStringView c)
{
    return c == u")" || c == u"）";
}

// Kanji characters at the end of characters[from, to).
size_t trailingKanjiCount(const std::vector<QString>& characters, size_t from, size_t to)
{
    size_t count = 0;
    while (to > from + count && FuriganaMarkup::isKanji(characters[to - count - 1])) {
        ++count;
    }
    return count;
}

} // namespace

bool FuriganaMarkup::isKanji(QStringView character)
{
    return allScalarsIn(character, 0x4E00, 0x9FFF);
}

bool FuriganaMarkup::isKana(QStringView character)
{
    return allScalarsIn(character, 0x3041, 0x30FF);
}

std::optional<QString> FuriganaMarkup::trailingKanji(QStringView text)
{
    const std::vector<QString> characters = text::graphemes(text);
    const size_t count = trailingKanjiCount(characters, 0, characters.size());
    if (count == 0) {
        return std::nullopt;
    }
    QString result;
    for (size_t i = characters.size() - count; i < characters.size(); ++i) {
        result += characters[i];
    }
    return result;
}

std::vector<FuriganaMarkup::Run> FuriganaMarkup::runs(QStringView text)
{
    const std::vector<QString> characters = text::graphemes(text);
    const size_t n = characters.size();

    // nextClosing[i]: index of the first closing bracket at or after i, or n.
    std::vector<size_t> nextClosing(n + 1, n);
    for (size_t i = n; i-- > 0;) {
        nextClosing[i] = isClosing(characters[i]) ? i : nextClosing[i + 1];
    }

    std::vector<Run> result;
    size_t pendingStart = 0; // characters[pendingStart, i) are read but not yet emitted
    size_t i = 0;
    const auto emitPlain = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) {
            result.push_back(Run{characters[k], std::nullopt});
        }
    };
    // For 行(い)く the bracket at index 1 closes at 3: 行 becomes the base with reading い,
    // pendingStart moves to 4, and く is emitted after the loop.
    while (i < n) {
        if (!isOpening(characters[i])) {
            ++i;
            continue;
        }
        // i + 1 can equal n, which the extra last slot of nextClosing covers.
        const size_t closing = nextClosing[i + 1];
        // Counting from pendingStart keeps a base from reaching into characters an earlier
        // annotation already used.
        const size_t baseCount = closing < n ? trailingKanjiCount(characters, pendingStart, i) : 0;
        bool readingOk = baseCount > 0 && closing > i + 1;
        for (size_t k = i + 1; readingOk && k < closing; ++k) {
            readingOk = isKana(characters[k]);
        }
        if (!readingOk) {
            ++i; // the bracket is plain; what follows it is scanned again
            continue;
        }
        emitPlain(pendingStart, i - baseCount);
        QString base;
        for (size_t k = i - baseCount; k < i; ++k) {
            base += characters[k];
        }
        QString reading;
        for (size_t k = i + 1; k < closing; ++k) {
            reading += characters[k];
        }
        result.push_back(Run{base, reading});
        i = closing + 1;
        pendingStart = i;
    }
    emitPlain(pendingStart, n);
    return result;
}

QString FuriganaMarkup::plain(QStringView text)
{
    QString result;
    for (const Run& run : runs(text)) {
        result += run.base;
    }
    return result;
}

bool FuriganaMarkup::needsAnnotation(QStringView text)
{
    bool found = false;
    text::forEachGrapheme(text, [&](QStringView character) {
        // found is overwritten on each call, so the walk must end at the first kanji, or a later
        // kana would turn the answer back to false.
        found = isKanji(character);
        return !found;
    });
    return found;
}

} // namespace aurelin
