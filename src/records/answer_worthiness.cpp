/*
 * Judges a heard line by its text alone. The line is stripped of outer white space and
 * punctuation, and the remaining core must then pass the filler, script and length checks; the
 * first one that fails settles the answer.
 */
#include "records/answer_worthiness.h"

#include "base/text.h"

#include <unicode/uchar.h>

namespace aurelin {
namespace {

// Tests the Unicode general category, so "。" and "「" count like ASCII marks, while symbols such as
// "+" do not.
bool isPunctuationScalar(char32_t scalar)
{
    return (U_GET_GC_MASK(UChar32(scalar)) & U_GC_P_MASK) != 0;
}

// Removes punctuation scalars from both ends; white space they uncover stays.
QString trimmingPunctuation(const QString& text)
{
    const std::vector<char32_t> scalars = text::scalars(text);
    size_t begin = 0;
    size_t end = scalars.size();
    // A line of punctuation only moves begin up to end, which leaves the second loop nothing to do
    // and gives an empty string. "「はい。」" becomes "はい".
    while (begin < end && isPunctuationScalar(scalars[begin])) {
        ++begin;
    }
    while (end > begin && isPunctuationScalar(scalars[end - 1])) {
        --end;
    }
    return QString::fromUcs4(scalars.data() + begin, qsizetype(end - begin));
}

} // namespace

const QSet<QString>& AnswerWorthiness::fillers()
{
    // A function-local static: built once, safely, on first use.
    static const QSet<QString> set{
        QStringLiteral("はい"), QStringLiteral("ええ"), QStringLiteral("うん"), QStringLiteral("そう"),
        QStringLiteral("そうです"), QStringLiteral("そうですね"), QStringLiteral("なるほど"),
        QStringLiteral("了解です"), QStringLiteral("了解しました"), QStringLiteral("わかりました"),
        QStringLiteral("分かりました"), QStringLiteral("はいはい"), QStringLiteral("OK"), QStringLiteral("ok"),
        QStringLiteral("オーケー"), QStringLiteral("好"), QStringLiteral("好的"), QStringLiteral("嗯"),
        QStringLiteral("对"), QStringLiteral("对的"), QStringLiteral("是"), QStringLiteral("是的"),
        QStringLiteral("明白"), QStringLiteral("明白了"), QStringLiteral("知道了"), QStringLiteral("好的好的"),
        QStringLiteral("行"),
    };
    return set;
}

bool AnswerWorthiness::isWorthAnswering(QStringView line)
{
    const QString core = trimmingPunctuation(text::trimmed(line));
    if (core.isEmpty()) {
        return false;
    }
    // The fillers are stored composed; a decomposed spelling is the same word.
    if (fillers().contains(text::nfc(core))) {
        // Needed beside the length check: "なるほど" has four characters and would otherwise pass.
        return false;
    }
    if (!hasPlausibleScript(core)) {
        return false;
    }
    // At least four characters: "多少钱" is refused, "いつですか" passes.
    return text::length(core) > 3;
}

bool AnswerWorthiness::hasPlausibleScript(QStringView text)
{
    bool sawChineseOrJapanese = false;
    for (const char32_t c : text::scalars(text)) {
        // One Hangul syllable or jamo refuses the whole text, even after Chinese or Japanese
        // characters were seen.
        if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF)) {
            return false;
        }
        // Chinese ideographs, hiragana and katakana. Latin letters and digits neither help nor
        // harm: "API是什么" passes, "OK" alone does not.
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x30FF)
            || (c >= 0x31F0 && c <= 0x31FF)) {
            sawChineseOrJapanese = true;
        }
    }
    return sawChineseOrJapanese;
}

} // namespace aurelin
