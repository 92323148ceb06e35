/*
 * Answers questions about the ending, content and script of a text. Ending checks walk back from
 * the last code unit and stop at the first scalar that is not white space, while script checks
 * walk forward and stop at the first scalar that settles the answer. ChineseScan keeps its flags
 * between feeds, so a growing text need not be read again.
 */
#include "transcript/sentence_text.h"

#include "base/text.h"

namespace aurelin::sentence_text {
namespace {

bool isKanaScalar(char32_t c)
{
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF);
}

bool isHangulScalar(char32_t c)
{
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool isIdeographScalar(char32_t c)
{
    // Ideographs beyond U+FFFF, such as U+20000, do not count.
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF);
}

// Calls visit(scalar) in order until it returns false; no allocation, since this runs for
// every character of every delta.
template <class Visit>
void forEachScalar(QStringView s, Visit visit)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        char32_t c = s[i].unicode();
        // A surrogate without its partner is passed to visit as its own value.
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode())) {
            c = QChar::surrogateToUcs4(s[i], s[i + 1]);
            ++i;
        }
        if (!visit(c)) {
            return;
        }
    }
}

} // namespace

QStringView lastTrimmedCharacter(QStringView s)
{
    qsizetype end = s.size();
    while (end > 0) {
        char32_t c = s[end - 1].unicode();
        qsizetype width = 1;
        if (QChar::isLowSurrogate(c) && end >= 2 && QChar::isHighSurrogate(s[end - 2].unicode())) {
            c = QChar::surrogateToUcs4(s[end - 2], s[end - 1]);
            width = 2;
        }
        if (!text::isWhitespaceOrNewline(c)) {
            break;
        }
        end -= width;
    }
    return text::lastCharacter(s.left(end));
}

bool endsWithAnyOf(QStringView s, QStringView set)
{
    const QStringView last = lastTrimmedCharacter(s);
    // The size counts UTF-16 units, so a surrogate pair or a letter with a combining mark never
    // matches.
    return last.size() == 1 && set.contains(last[0]);
}

bool hasContent(QStringView s)
{
    bool found = false;
    text::forEachGrapheme(s, [&](QStringView c) {
        found = !text::isWhitespace(c) && !text::isPunctuation(c) && !text::isSymbol(c);
        return !found;
    });
    return found;
}

bool hasKana(QStringView s)
{
    bool found = false;
    forEachScalar(s, [&](char32_t c) {
        found = isKanaScalar(c);
        return !found;
    });
    return found;
}

bool hasScalarIn(QStringView s, char32_t first, char32_t last)
{
    bool found = false;
    forEachScalar(s, [&](char32_t c) {
        found = c >= first && c <= last;
        return !found;
    });
    return found;
}

void ChineseScan::feed(QStringView s)
{
    if (sawKanaOrHangul_) {
        return;
    }
    forEachScalar(s, [&](char32_t c) {
        // Plain assignment loses nothing, because the scan stops at the first hit and later feeds
        // return early. A surrogate pair split between two feeds changes nothing either: neither
        // its halves nor the whole scalar lie in a tested range.
        sawKanaOrHangul_ = isKanaScalar(c) || isHangulScalar(c);
        sawIdeograph_ = sawIdeograph_ || isIdeographScalar(c);
        return !sawKanaOrHangul_;
    });
}

} // namespace aurelin::sentence_text
