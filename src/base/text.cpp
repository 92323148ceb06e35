#include "base/text.h"

#include <QHashFunctions>
#include <QStringDecoder>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace aurelin::text {
namespace {

// Below U+0300 nothing extends a character, so every code unit is one character except a
// CR LF pair. Most text the program handles is ASCII or starts out that way.
bool isSimple(QStringView s)
{
    const char16_t* p = s.utf16();
    for (qsizetype i = 0, n = s.size(); i < n; ++i) {
        if (p[i] >= 0x300) {
            return false;
        }
        if (p[i] == u'\r' && i + 1 < n && p[i + 1] == u'\n') {
            return false;
        }
    }
    return true;
}

bool isBelowCombining(QStringView s)
{
    const char16_t* p = s.utf16();
    for (qsizetype i = 0, n = s.size(); i < n; ++i) {
        if (p[i] >= 0x300) {
            return false;
        }
    }
    return true;
}

// ICU objects are costly to make; one per thread, reused.
icu::BreakIterator& characterIterator()
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) {
            throw std::runtime_error("ICU character break iterator unavailable");
        }
        return made;
    }();
    return *iterator;
}

const icu::Normalizer2* loadNormalizer(const icu::Normalizer2* (*instance)(UErrorCode&), const char* failure)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* made = instance(status);
    if (U_FAILURE(status) || !made) {
        throw std::runtime_error(failure);
    }
    return made;
}

const icu::Normalizer2& nfcNormalizer()
{
    static const icu::Normalizer2* normalizer =
        loadNormalizer(&icu::Normalizer2::getNFCInstance, "ICU NFC normalizer unavailable");
    return *normalizer;
}

const icu::Normalizer2& nfkcNormalizer()
{
    static const icu::Normalizer2* normalizer =
        loadNormalizer(&icu::Normalizer2::getNFKCInstance, "ICU NFKC normalizer unavailable");
    return *normalizer;
}

icu::Transliterator& hantToHans()
{
    thread_local std::unique_ptr<icu::Transliterator> transliterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> made(
            icu::Transliterator::createInstance("Hant-Hans", UTRANS_FORWARD, status));
        if (U_FAILURE(status) || !made) {
            throw std::runtime_error("ICU Hant-Hans transliterator unavailable");
        }
        return made;
    }();
    return *transliterator;
}

QString fromUnicodeString(const icu::UnicodeString& u)
{
    return QString(reinterpret_cast<const QChar*>(u.getBuffer()), u.length());
}

char32_t firstScalar(QStringView s)
{
    if (s.isEmpty()) {
        return 0;
    }
    if (QChar::isHighSurrogate(s[0].unicode()) && s.size() > 1 && QChar::isLowSurrogate(s[1].unicode())) {
        return QChar::surrogateToUcs4(s[0], s[1]);
    }
    return s[0].unicode();
}

// Index of the first code unit that is not trimmed, walking scalars from the front.
qsizetype trimStart(QStringView s)
{
    qsizetype i = 0;
    while (i < s.size()) {
        char32_t c = s[i].unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode())) {
            c = QChar::surrogateToUcs4(s[i], s[i + 1]);
            width = 2;
        }
        if (!isWhitespaceOrNewline(c)) {
            break;
        }
        i += width;
    }
    return i;
}

qsizetype trimEnd(QStringView s, qsizetype start)
{
    qsizetype end = s.size();
    while (end > start) {
        char32_t c = s[end - 1].unicode();
        qsizetype width = 1;
        if (QChar::isLowSurrogate(c) && end - 2 >= start && QChar::isHighSurrogate(s[end - 2].unicode())) {
            c = QChar::surrogateToUcs4(s[end - 2], s[end - 1]);
            width = 2;
        }
        if (!isWhitespaceOrNewline(c)) {
            break;
        }
        end -= width;
    }
    return end;
}

} // namespace

std::vector<qsizetype> boundaries(QStringView s)
{
    std::vector<qsizetype> result;
    if (isSimple(s)) {
        result.reserve(size_t(s.size()) + 1);
        for (qsizetype i = 0; i <= s.size(); ++i) {
            result.push_back(i);
        }
        return result;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUChars(&ut, s.utf16(), s.size(), &status);
    icu::BreakIterator& it = characterIterator();
    it.setText(&ut, status);
    if (U_FAILURE(status)) {
        utext_close(&ut);
        throw std::runtime_error("ICU break iterator failed");
    }
    for (int32_t b = it.first(); b != icu::BreakIterator::DONE; b = it.next()) {
        result.push_back(b);
    }
    utext_close(&ut);
    return result;
}

qsizetype length(QStringView s)
{
    if (isSimple(s)) {
        return s.size();
    }
    return qsizetype(boundaries(s).size()) - 1;
}

void forEachGrapheme(QStringView s, const std::function<bool(QStringView)>& visit)
{
    if (isSimple(s)) {
        for (qsizetype i = 0; i < s.size(); ++i) {
            if (!visit(s.mid(i, 1))) {
                return;
            }
        }
        return;
    }
    const auto b = boundaries(s);
    for (size_t i = 0; i + 1 < b.size(); ++i) {
        if (!visit(s.mid(b[i], b[i + 1] - b[i]))) {
            return;
        }
    }
}

std::vector<QString> graphemes(QStringView s)
{
    std::vector<QString> result;
    forEachGrapheme(s, [&](QStringView g) {
        result.push_back(g.toString());
        return true;
    });
    return result;
}

QString prefix(QStringView s, qsizetype n)
{
    if (n <= 0) {
        return {};
    }
    if (isSimple(s)) {
        return s.left(n).toString();
    }
    const auto b = boundaries(s);
    const qsizetype count = qsizetype(b.size()) - 1;
    return n >= count ? s.toString() : s.left(b[size_t(n)]).toString();
}

QString dropFirst(QStringView s, qsizetype n)
{
    if (n <= 0) {
        return s.toString();
    }
    if (isSimple(s)) {
        return n >= s.size() ? QString() : s.mid(n).toString();
    }
    const auto b = boundaries(s);
    const qsizetype count = qsizetype(b.size()) - 1;
    return n >= count ? QString() : s.mid(b[size_t(n)]).toString();
}

QString suffix(QStringView s, qsizetype n)
{
    if (n <= 0) {
        return {};
    }
    if (isSimple(s)) {
        return s.right(n).toString();
    }
    const auto b = boundaries(s);
    const qsizetype count = qsizetype(b.size()) - 1;
    return n >= count ? s.toString() : s.mid(b[size_t(count - n)]).toString();
}

QString dropLast(QStringView s, qsizetype n)
{
    if (n <= 0) {
        return s.toString();
    }
    if (isSimple(s)) {
        return n >= s.size() ? QString() : s.left(s.size() - n).toString();
    }
    const auto b = boundaries(s);
    const qsizetype count = qsizetype(b.size()) - 1;
    return n >= count ? QString() : s.left(b[size_t(count - n)]).toString();
}

QStringView lastCharacter(QStringView s)
{
    const qsizetype n = s.size();
    if (n <= 1) {
        return s;
    }
    // Below U+0300 nothing joins two code units except CR LF.
    const char16_t last = s[n - 1].unicode();
    const char16_t before = s[n - 2].unicode();
    if (last < 0x300 && before < 0x300 && !(before == u'\r' && last == u'\n')) {
        return s.right(1);
    }
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUChars(&ut, s.utf16(), n, &status);
    icu::BreakIterator& it = characterIterator();
    it.setText(&ut, status);
    if (U_FAILURE(status)) {
        utext_close(&ut);
        throw std::runtime_error("ICU break iterator failed");
    }
    // preceding() backs up to a safe point near the end instead of walking from the start.
    const int32_t start = it.preceding(int32_t(n));
    utext_close(&ut);
    return s.mid(start == icu::BreakIterator::DONE ? 0 : start);
}

QString nfc(QStringView s)
{
    if (isBelowCombining(s)) {
        return s.toString();
    }
    const icu::UnicodeString source(false, s.utf16(), int32_t(s.size()));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2& normalizer = nfcNormalizer();
    if (normalizer.quickCheck(source, status) == UNORM_YES && U_SUCCESS(status)) {
        return s.toString();
    }
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = normalizer.normalize(source, status);
    if (U_FAILURE(status)) {
        return s.toString();
    }
    return fromUnicodeString(normalized);
}

QString nfkc(QStringView s)
{
    // Below U+00A0 every scalar is already its own compatibility form.
    const char16_t* p = s.utf16();
    if (std::all_of(p, p + s.size(), [](char16_t unit) { return unit < 0xA0; })) {
        return s.toString();
    }
    const icu::UnicodeString source(false, s.utf16(), int32_t(s.size()));
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = nfkcNormalizer().normalize(source, status);
    if (U_FAILURE(status)) {
        return s.toString();
    }
    return fromUnicodeString(normalized);
}

QString lowercased(QStringView s)
{
    if (s.isEmpty()) {
        return {};
    }
    // Full mappings can grow the text (U+0130 becomes two scalars); one retry with the size
    // ICU asks for.
    QString result(s.size(), Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = u_strToLower(reinterpret_cast<UChar*>(result.data()), int32_t(result.size()),
                                  reinterpret_cast<const UChar*>(s.utf16()), int32_t(s.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.resize(needed);
        status = U_ZERO_ERROR;
        needed = u_strToLower(reinterpret_cast<UChar*>(result.data()), int32_t(result.size()),
                              reinterpret_cast<const UChar*>(s.utf16()), int32_t(s.size()), "", &status);
    }
    if (U_FAILURE(status)) {
        return s.toString();
    }
    result.resize(needed);
    return result;
}

QString searchKey(QStringView s)
{
    icu::UnicodeString folded(false, s.utf16(), int32_t(s.size()));
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    // Folding may leave a decomposed sequence; compose once more so that keys compare as NFC.
    return nfc(QStringView(reinterpret_cast<const char16_t*>(folded.getBuffer()), folded.length()));
}

bool containsCaseInsensitive(QStringView haystack, QStringView needle)
{
    return searchKey(haystack).contains(searchKey(needle));
}

bool canonicallyEqual(QStringView a, QStringView b)
{
    if (a == b) {
        return true;
    }
    if (isBelowCombining(a) && isBelowCombining(b)) {
        return false;
    }
    return nfc(a) == nfc(b);
}

bool canonicallyEqualOptional(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || canonicallyEqual(*a, *b);
}

bool canonicallyEqualLists(const QStringList& a, const QStringList& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), canonicallyEqual);
}

size_t canonicalHash(QStringView s, size_t seed)
{
    return qHash(nfc(s), seed);
}

bool isWhitespaceOrNewline(char32_t c)
{
    if (c >= 0x09 && c <= 0x0D) {
        return true;
    }
    if (c == 0x20 || c == 0x85) {
        return true;
    }
    if (c < 0x80) {
        return false;
    }
    const int8_t type = u_charType(UChar32(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

QString trimmed(QStringView s)
{
    const qsizetype start = trimStart(s);
    const qsizetype end = trimEnd(s, start);
    return s.mid(start, end - start).toString();
}

bool isBlank(QStringView s)
{
    return trimStart(s) == s.size();
}

bool isLetter(QStringView character)
{
    return !character.isEmpty() && u_hasBinaryProperty(UChar32(firstScalar(character)), UCHAR_ALPHABETIC);
}

bool isNumber(QStringView character)
{
    return !character.isEmpty()
        && u_getIntPropertyValue(UChar32(firstScalar(character)), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isPunctuation(QStringView character)
{
    return !character.isEmpty() && (U_GET_GC_MASK(UChar32(firstScalar(character))) & U_GC_P_MASK) != 0;
}

bool isSymbol(QStringView character)
{
    return !character.isEmpty() && (U_GET_GC_MASK(UChar32(firstScalar(character))) & U_GC_S_MASK) != 0;
}

bool isWhitespace(QStringView character)
{
    return !character.isEmpty() && u_hasBinaryProperty(UChar32(firstScalar(character)), UCHAR_WHITE_SPACE);
}

bool isNewline(QStringView character)
{
    if (character.isEmpty()) {
        return false;
    }
    const char32_t c = firstScalar(character);
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool hasLetterMarkOrNumber(QStringView character)
{
    const char16_t* p = character.utf16();
    for (qsizetype i = 0, n = character.size(); i < n; ++i) {
        UChar32 c = p[i];
        if (QChar::isHighSurrogate(p[i]) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            c = UChar32(QChar::surrogateToUcs4(p[i], p[i + 1]));
            ++i;
        }
        if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) {
            return true;
        }
    }
    return false;
}

std::vector<char32_t> scalars(QStringView s)
{
    std::vector<char32_t> result;
    result.reserve(size_t(s.size()));
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t unit = s[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode())) {
            result.push_back(QChar::surrogateToUcs4(s[i], s[i + 1]));
            ++i;
        } else {
            result.push_back(unit);
        }
    }
    return result;
}

QString toSimplified(QStringView s)
{
    if (isBelowCombining(s)) {
        return s.toString();
    }
    icu::UnicodeString u(s.utf16(), int32_t(s.size()));
    hantToHans().transliterate(u);
    return fromUnicodeString(u);
}

QString formatFixed(double value, int decimals)
{
    if (!std::isfinite(value)) {
        return formatDouble(value);
    }
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString formatSigned(double value, int decimals)
{
    const QString fixed = formatFixed(value, decimals);
    return std::signbit(value) ? fixed : QLatin1Char('+') + fixed;
}

QString formatDouble(double value)
{
    if (std::isnan(value)) {
        return QStringLiteral("nan");
    }
    if (std::isinf(value)) {
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);
    // scientific is [-]d[.ddd]e(+|-)XX
    const auto ePos = scientific.find('e');
    std::string mantissa = scientific.substr(0, ePos);
    const int exponent = std::stoi(scientific.substr(ePos + 1));
    const bool negative = !mantissa.empty() && mantissa[0] == '-';
    if (negative) {
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    std::string out = negative ? "-" : "";
    if (exponent < -4 || exponent >= 16) {
        out += mantissa;
        out += exponent < 0 ? "e-" : "e+";
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) {
            out += '0';
        }
        out += std::to_string(magnitude);
        return QString::fromStdString(out);
    }
    if (exponent >= 0) {
        const size_t integerDigits = size_t(exponent) + 1;
        if (digits.size() <= integerDigits) {
            out += digits + std::string(integerDigits - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
        }
    } else {
        out += "0." + std::string(size_t(-exponent - 1), '0') + digits;
    }
    return QString::fromStdString(out);
}

std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    // Stateless: an unfinished sequence at the end is an error, not a pending state.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return decoded;
}

} // namespace aurelin::text
