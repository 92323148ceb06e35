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
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF);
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
    for (const char32_t c : text::scalars(s)) {
        if (isKanaScalar(c)) {
            return true;
        }
    }
    return false;
}

void ChineseScan::feed(QStringView s)
{
    if (sawKanaOrHangul_) {
        return;
    }
    for (const char32_t c : text::scalars(s)) {
        if (isKanaScalar(c) || isHangulScalar(c)) {
            sawKanaOrHangul_ = true;
            return;
        }
        sawIdeograph_ = sawIdeograph_ || isIdeographScalar(c);
    }
}

} // namespace aurelin::sentence_text
