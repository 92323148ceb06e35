#pragma once

// Text rules of the whole program: a "character" is an extended grapheme cluster, two texts
// are equal when canonically equivalent, and trimming removes the Unicode white space and
// line-break sets. Every count, cut or class test that the product specifies goes through here.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>
#include <vector>

namespace aurelin::text {

// Number of user-perceived characters.
[[nodiscard]] qsizetype length(QStringView s);

// Code-unit offsets of every grapheme boundary, starting with 0 and ending with s.size().
[[nodiscard]] std::vector<qsizetype> boundaries(QStringView s);

// Calls visit(grapheme) for each character in order; stops early when visit returns false.
void forEachGrapheme(QStringView s, const std::function<bool(QStringView)>& visit);

// Splits s into its characters.
[[nodiscard]] std::vector<QString> graphemes(QStringView s);

// The first n characters (all of s when it is shorter).
[[nodiscard]] QString prefix(QStringView s, qsizetype n);
// s without its first n characters (empty when it is shorter).
[[nodiscard]] QString dropFirst(QStringView s, qsizetype n);
// The last n characters (all of s when it is shorter).
[[nodiscard]] QString suffix(QStringView s, qsizetype n);
// s without its last n characters (empty when it is shorter).
[[nodiscard]] QString dropLast(QStringView s, qsizetype n);
// The last character of s (empty for empty s), found from the end: the cost does not grow
// with the length of s.
[[nodiscard]] QStringView lastCharacter(QStringView s);

// Canonical composition (NFC).
[[nodiscard]] QString nfc(QStringView s);
// Compatibility composition (NFKC): full-width Latin and digits become ordinary ones,
// half-width katakana full-width.
[[nodiscard]] QString nfkc(QStringView s);
// Full lower-casing by the root locale (no language's special rules).
[[nodiscard]] QString lowercased(QStringView s);
[[nodiscard]] bool canonicallyEqual(QStringView a, QStringView b);
// Both absent, or both present and canonically equal.
[[nodiscard]] bool canonicallyEqualOptional(const std::optional<QString>& a, const std::optional<QString>& b);
// Same length and canonically equal element by element.
[[nodiscard]] bool canonicallyEqualLists(const QStringList& a, const QStringList& b);
// Hash consistent with canonicallyEqual.
[[nodiscard]] size_t canonicalHash(QStringView s, size_t seed = 0);

// s composed (NFC) and fully case-folded: the form in which two texts are compared for a search.
[[nodiscard]] QString searchKey(QStringView s);
// Whether needle occurs in haystack, ignoring case (full Unicode case folding) and normal form.
// A caller that searches the same haystack often keeps its searchKey and compares keys.
[[nodiscard]] bool containsCaseInsensitive(QStringView haystack, QStringView needle);

// Unicode white space (Z* categories, tab) and line breaks (LF, VT, FF, CR, NEL).
[[nodiscard]] bool isWhitespaceOrNewline(char32_t scalar);
// s without white space and line breaks at either end.
[[nodiscard]] QString trimmed(QStringView s);
[[nodiscard]] bool isBlank(QStringView s);

// Character classes, decided by the first scalar of a character.
[[nodiscard]] bool isLetter(QStringView character);
[[nodiscard]] bool isNumber(QStringView character);
[[nodiscard]] bool isPunctuation(QStringView character);
[[nodiscard]] bool isSymbol(QStringView character);
[[nodiscard]] bool isWhitespace(QStringView character);
[[nodiscard]] bool isNewline(QStringView character);
// Whether any scalar of the character is a letter, a mark or a number (categories L, M, N).
[[nodiscard]] bool hasLetterMarkOrNumber(QStringView character);

// Scalars of a text, in order.
[[nodiscard]] std::vector<char32_t> scalars(QStringView s);

// Traditional Chinese folded to Simplified (the "Hant-Hans" transform).
[[nodiscard]] QString toSimplified(QStringView s);

// A floating-point value in its shortest round-trip form, always with a decimal point
// unless written with an exponent: 1.0, 7.25, 0.0001, 1e-05, 1e+16.
[[nodiscard]] QString formatDouble(double value);
// A value with a fixed number of decimals, as C's "%.Nf" writes it: an exact tie rounds to
// even (0.125 -> "0.12"), and the decimal point is always ".".
[[nodiscard]] QString formatFixed(double value, int decimals);
// The same with the sign always written, as C's "%+.Nf": "+0.10", "-0.10", "-0.00" for -0.004.
[[nodiscard]] QString formatSigned(double value, int decimals);

// The text of valid UTF-8 bytes (a leading byte-order mark dropped); nothing for any other bytes.
[[nodiscard]] std::optional<QString> decodeUtf8(const QByteArray& bytes);

} // namespace aurelin::text
