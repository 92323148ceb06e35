#pragma once

// Text rules shared by the caption grouping and the segmenter. The endings look only at the
// end of a text, so that checking a long pending stream on every delta stays cheap.

#include <QStringView>

namespace aurelin::sentence_text {

// The last character of s once trimmed; empty when s is blank.
[[nodiscard]] QStringView lastTrimmedCharacter(QStringView s);

// Whether the last character of the trimmed text is one of the single-scalar characters in set.
[[nodiscard]] bool endsWithAnyOf(QStringView s, QStringView set);

// Whether some character is neither white space, nor punctuation, nor a symbol.
[[nodiscard]] bool hasContent(QStringView s);

// Whether some scalar is kana (U+3040–U+30FF, U+31F0–U+31FF).
[[nodiscard]] bool hasKana(QStringView s);

// Whether some scalar lies in first...last.
[[nodiscard]] bool hasScalarIn(QStringView s, char32_t first, char32_t last);

// "Looks Chinese" fed piece by piece: some CJK ideograph and no kana or Hangul. Feeding a
// text in parts gives the same answer as looking at the whole text at once.
class ChineseScan {
public:
    void feed(QStringView s);
    void reset() { *this = ChineseScan(); }
    [[nodiscard]] bool looksChinese() const { return !sawKanaOrHangul_ && sawIdeograph_; }
    // The scan of this text followed by the text that `next` scanned.
    [[nodiscard]] ChineseScan followedBy(const ChineseScan& next) const
    {
        ChineseScan both;
        both.sawKanaOrHangul_ = sawKanaOrHangul_ || next.sawKanaOrHangul_;
        both.sawIdeograph_ = sawIdeograph_ || next.sawIdeograph_;
        return both;
    }

private:
    bool sawKanaOrHangul_ = false;
    bool sawIdeograph_ = false;
};

} // namespace aurelin::sentence_text
