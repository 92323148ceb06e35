/*
 * Pins down the text helpers: counting and cutting by grapheme, normalisation, character classes,
 * folding, number formatting and UTF-8 decoding. Most tests run a table of inputs and expected
 * values through one or two functions, and the failure message or trace names the row. The shared
 * sample strings each hold one visible character made of one or more scalars, so code that counts
 * UTF-16 units or scalars instead of graphemes gives different numbers.
 */
#include "base/text.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// Two UTF-16 units but one character; the composed form below is a single unit. The two are
// different strings for == and equal only canonically.
const QString eAcuteCombining = QStringLiteral("e\u0301");      // e + combining acute
const QString eAcuteComposed = QStringLiteral("\u00E9");
// Three emoji of two units each and two joiners, so 8 UTF-16 units that must count and move as one
// character.
const QString family = QStringLiteral("👨‍👩‍👧");                  // joined by ZWJ
const QString flagJapan = QStringLiteral("🇯🇵");                  // two regional indicators

TEST(TextTest, CountsUserPerceivedCharacters)
{
    struct Case {
        QString text;
        qsizetype length;
    };
    const Case cases[] = {
        {QString(), 0},
        {QStringLiteral("abc"), 3},
        {QStringLiteral("\r\n"), 1},
        {QStringLiteral("a\r\nb"), 3},
        {eAcuteCombining, 1},
        {QStringLiteral("cafe\u0301s"), 5},
        {family, 1},
        {flagJapan, 1},
        {QStringLiteral("東京に行く"), 5},
        {QStringLiteral("か\u3099"), 1}, // kana + combining voiced mark
        {QStringLiteral("👍🏽ok"), 3},    // emoji with skin-tone modifier
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::length(c.text), c.length) << c.text.toStdString();
    }
}

TEST(TextTest, CutsOnCharacterBoundaries)
{
    // Four characters in 12 UTF-16 units: a (1), family (8), e with its accent (2) and b (1). Two
    // characters from the front therefore end at unit 9, and two from the back start there.
    const QString s = QStringLiteral("a") + family + eAcuteCombining + QStringLiteral("b");
    EXPECT_EQ(text::prefix(s, 2), QStringLiteral("a") + family);
    EXPECT_EQ(text::dropFirst(s, 2), eAcuteCombining + QStringLiteral("b"));
    EXPECT_EQ(text::suffix(s, 2), eAcuteCombining + QStringLiteral("b"));
    EXPECT_EQ(text::dropLast(s, 1), QStringLiteral("a") + family + eAcuteCombining);
    // Counts past either end clamp instead of failing.
    EXPECT_EQ(text::prefix(s, 99), s);
    EXPECT_EQ(text::dropFirst(s, 99), QString());
    EXPECT_EQ(text::suffix(s, 99), s);
    EXPECT_EQ(text::prefix(s, 0), QString());
    EXPECT_EQ(text::dropFirst(s, 0), s);
    EXPECT_EQ(text::prefix(QStringLiteral("abcdef"), 4), QStringLiteral("abcd"));
    // Dropping the a must leave the line break whole, not split between its two halves.
    EXPECT_EQ(text::dropFirst(QStringLiteral("a\r\nb"), 1), QStringLiteral("\r\nb"));
}

TEST(TextTest, LastCharacterAgreesWithAFullWalk)
{
    const QString flagChina = QStringLiteral("🇨🇳");
    // Looking back from the end is not enough for regional indicators, since they pair from the
    // start of their run. In the row with a lone J before the Chinese flag the scalars are J, C,
    // N: J and C pair up, and the last character is the single N, not the flag.
    const QString texts[] = {
        QString(),
        QStringLiteral("a"),
        QStringLiteral("ab"),
        QStringLiteral("a\r\n"),
        QStringLiteral("好。"),
        QStringLiteral("好。") + eAcuteCombining,
        QStringLiteral("x") + family,
        flagJapan + flagChina + flagJapan, // pairing of regional indicators depends on the whole run
        QStringLiteral("\U0001F1EF") + flagChina,
        QStringLiteral("か\u3099"),
        QStringLiteral("\u0600a"), // a prepended mark joins the letter after it
        QStringLiteral("\U0001F44D\U0001F3FD"),
    };
    for (const QString& s : texts) {
        // The full split is the reference result. An empty text gives no graphemes, so the last
        // character must then be empty as well.
        const auto all = text::graphemes(s);
        EXPECT_EQ(text::lastCharacter(s).toString(), all.empty() ? QString() : all.back()) << s.toStdString();
    }
}

TEST(TextTest, GraphemesSplitAndRejoin)
{
    // Splits into 日, 本, the flag and the accented e, hence 4 parts. The flag and the accented e
    // must come back with their scalars unchanged, not normalised.
    const QString s = QStringLiteral("日本") + flagJapan + eAcuteCombining;
    const auto parts = text::graphemes(s);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[2], flagJapan);
    EXPECT_EQ(parts[3], eAcuteCombining);
}

TEST(TextTest, CanonicalEquality)
{
    EXPECT_TRUE(text::canonicallyEqual(eAcuteCombining, eAcuteComposed));
    EXPECT_FALSE(text::canonicallyEqual(QStringLiteral("e"), eAcuteComposed));
    EXPECT_EQ(text::nfc(eAcuteCombining), eAcuteComposed);
    // Strings that compare canonically equal must hash alike, or a hash container keyed this way
    // would miss one of the two spellings.
    EXPECT_EQ(text::canonicalHash(eAcuteCombining), text::canonicalHash(eAcuteComposed));
    EXPECT_TRUE(text::canonicallyEqualOptional(std::nullopt, std::nullopt));
    // An absent value and a present but empty string are different.
    EXPECT_FALSE(text::canonicallyEqualOptional(std::nullopt, QString()));
}

TEST(TextTest, TrimsUnicodeWhitespaceAndLineBreaks)
{
    struct Case {
        QString input;
        QString expected;
    };
    // Only the ends are trimmed: the space inside "a b" stays. Text made of white space alone ends
    // up empty.
    const Case cases[] = {
        {QStringLiteral("  a b  "), QStringLiteral("a b")},
        {QStringLiteral("\u3000こんにちは\u3000"), QStringLiteral("こんにちは")}, // ideographic space
        {QStringLiteral("\u0085x\u2028"), QStringLiteral("x")},                     // NEL, line separator
        {QStringLiteral("\t\r\n\u00A0x\u00A0\u000B\u000C"), QStringLiteral("x")},  // tab, no-break space
        {QStringLiteral(" \u200B "), QStringLiteral("\u200B")},                    // zero width space is not white space
        {QStringLiteral("   "), QString()},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::trimmed(c.input), c.expected) << c.input.toStdString();
    }
    // Blank follows the same Unicode idea of white space as trimming, so an ideographic space and
    // a line feed count.
    EXPECT_TRUE(text::isBlank(QStringLiteral(" \u3000\n")));
    EXPECT_FALSE(text::isBlank(QStringLiteral(" a")));
}

TEST(TextTest, CharacterClassesFollowTheFirstScalar)
{
    struct Case {
        QString character;
        bool letter, number, punctuation, symbol, whitespace;
    };
    // The classes are not exclusive: 五 is both a letter and a number. For a character of several
    // scalars the first decides, so e with a combining accent is a letter and the family emoji is
    // a symbol.
    const Case cases[] = {
        {QStringLiteral("a"), true, false, false, false, false},
        {QStringLiteral("漢"), true, false, false, false, false},
        {QStringLiteral("か"), true, false, false, false, false},
        {eAcuteCombining, true, false, false, false, false},
        {QStringLiteral("7"), false, true, false, false, false},
        {QStringLiteral("３"), false, true, false, false, false}, // full-width digit
        {QStringLiteral("五"), true, true, false, false, false},  // CJK numeral has a numeric value
        {QStringLiteral("。"), false, false, true, false, false},
        {QStringLiteral("、"), false, false, true, false, false},
        {QStringLiteral("「"), false, false, true, false, false},
        {QStringLiteral("！"), false, false, true, false, false},
        {QStringLiteral("+"), false, false, false, true, false},
        {QStringLiteral("¥"), false, false, false, true, false},
        {QStringLiteral("😀"), false, false, false, true, false},
        {family, false, false, false, true, false},
        {QStringLiteral("\u3000"), false, false, false, false, true},
        {QStringLiteral("\n"), false, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.character.toStdString());
        EXPECT_EQ(text::isLetter(c.character), c.letter);
        EXPECT_EQ(text::isNumber(c.character), c.number);
        EXPECT_EQ(text::isPunctuation(c.character), c.punctuation);
        EXPECT_EQ(text::isSymbol(c.character), c.symbol);
        EXPECT_EQ(text::isWhitespace(c.character), c.whitespace);
    }
    // The two-scalar line break counts as one newline character, while a space is white space but
    // not a newline.
    EXPECT_TRUE(text::isNewline(QStringLiteral("\r\n")));
    EXPECT_FALSE(text::isNewline(QStringLiteral(" ")));
}

TEST(TextTest, CompatibilityFormsAndLowerCase)
{
    struct Case {
        QString text;
        QString nfkc;
        QString lowercased;
    };
    // The two functions are independent. Lowercasing keeps the form of its input: full-width ＡＢＣ
    // stays full-width, and a decomposed accent stays decomposed. NFKC in turn keeps the case and
    // replaces compatibility forms, so the circled one becomes a plain 1.
    const Case cases[] = {
        {QString(), QString(), QString()},
        {QStringLiteral("ＡＢＣ１２３"), QStringLiteral("ABC123"), QStringLiteral("ａｂｃ１２３")},
        // Half-width katakana with their voicing marks join into full-width ones.
        {QStringLiteral("ｶﾞｷﾞ"), QStringLiteral("ガギ"), QStringLiteral("ｶﾞｷﾞ")},
        {QStringLiteral("\u2460\uFB01"), QStringLiteral("1fi"), QStringLiteral("\u2460\uFB01")}, // circled one, fi ligature
        {eAcuteCombining, eAcuteComposed, eAcuteCombining},
        {QStringLiteral("ÀÉÎ Σ"), QStringLiteral("ÀÉÎ Σ"), QStringLiteral("àéî σ")},
        // Full mapping with the root locale: dotted capital I becomes two scalars, whatever
        // the user's language.
        {QStringLiteral("\u0130I"), QStringLiteral("\u0130I"), QStringLiteral("i\u0307i")},
        {QStringLiteral("東京タワー"), QStringLiteral("東京タワー"), QStringLiteral("東京タワー")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(text::nfkc(c.text), c.nfkc);
        EXPECT_EQ(text::lowercased(c.text), c.lowercased);
    }
}

TEST(TextTest, LetterMarkOrNumberLooksAtEveryScalar)
{
    // Unlike the class checks that go by the first scalar, one match anywhere is enough. Roman
    // numeral Ⅻ counts through its letter-number category and ー as a modifier letter. Joiners and
    // emoji hold none of the three classes, so the family is false.
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("a"), true},
        {QStringLiteral("漢"), true},
        {QStringLiteral("ー"), true},
        {QStringLiteral("7"), true},
        {QStringLiteral("Ⅻ"), true},
        {QStringLiteral("\u0301"), true},
        {QStringLiteral(" \u0301"), true}, // a lone mark on a space still carries a mark
        {QStringLiteral("𠀋"), true},       // beyond the basic plane
        {QStringLiteral("。"), false},
        {QStringLiteral(" "), false},
        {QStringLiteral("\r\n"), false},
        {QStringLiteral("😀"), false},
        {family, false},
        {QStringLiteral("+"), false},
        {QString(), false},
    };
    for (const auto& [character, expected] : cases) {
        EXPECT_EQ(text::hasLetterMarkOrNumber(character), expected) << character.toStdString();
    }
}

TEST(TextTest, FoldsTraditionalToSimplified)
{
    EXPECT_EQ(text::toSimplified(QStringLiteral("漢語會議")), QStringLiteral("汉语会议"));
    // Text already in simplified form and ASCII must come back as it was, which makes folding a
    // mixed text harmless.
    EXPECT_EQ(text::toSimplified(QStringLiteral("东京 abc")), QStringLiteral("东京 abc"));
    // Japanese kana pass through untouched.
    EXPECT_EQ(text::toSimplified(QStringLiteral("ありがとう")), QStringLiteral("ありがとう"));
}

TEST(TextTest, FormatsDoublesInShortestFormWithAPoint)
{
    struct Case {
        double value;
        const char* expected;
    };
    // Whole values keep a ".0", and the digits are the fewest that read back as the same double:
    // 0.1 needs one, while 0.30000000000000004 needs all 17. Exponent form begins below 0.0001 and
    // at 1e16, with at least two exponent digits.
    const Case cases[] = {
        {1.0, "1.0"},       {7.25, "7.25"},       {0.1, "0.1"},         {-2.5, "-2.5"},
        {100.0, "100.0"},   {0.0001, "0.0001"},   {0.00001, "1e-05"},   {1e16, "1e+16"},
        {1.5e16, "1.5e+16"}, {123456789.125, "123456789.125"}, {0.30000000000000004, "0.30000000000000004"},
        {0.0, "0.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::formatDouble(c.value), QString::fromLatin1(c.expected));
    }
}

TEST(TextTest, DecodesOnlyValidUtf8)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<QString> expected;
    };
    // Invalid input gives nullopt, while empty input gives an empty string, so callers can tell
    // the two apart. The literal after the byte-order mark is split because a hex escape takes
    // every hex digit that follows, and the letter a would be read as part of it. C0 AF would be a
    // two-byte spelling of a slash, and ED A0 80 would be U+D800; both are rejected.
    const Case cases[] = {
        {"text", QByteArray("\n\n\xE8\xB5\x84\xE6\x96\x99"), QStringLiteral("\n\n资料")},
        {"byte-order mark dropped", QByteArray("\xEF\xBB\xBF" "a"), QStringLiteral("a")},
        {"empty", QByteArray(), QString()},
        {"GBK", QByteArray("\xD6\xD0\xCE\xC4"), std::nullopt},
        {"cut off inside a character", QByteArray("a\xE8\xB5"), std::nullopt},
        {"overlong form", QByteArray("\xC0\xAF"), std::nullopt},
        {"encoded surrogate", QByteArray("\xED\xA0\x80"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::decodeUtf8(c.bytes), c.expected) << c.name;
    }
}

TEST(TextTest, FormatsFixedDecimalsLikeC)
{
    struct Case {
        double value;
        int decimals;
        const char* expected;
    };
    // Exact ties go to the even digit: 0.125 gives 0.12 and 0.375 gives 0.38, while 2.5 gives 2
    // and 3.5 gives 4. Values without an exact binary form round by what is stored: -1.005 is held
    // slightly nearer zero, so it gives -1.00.
    const Case cases[] = {
        {0.125, 2, "0.12"}, {0.625, 2, "0.62"}, {0.375, 2, "0.38"}, {2.5, 0, "2"}, {3.5, 0, "4"},
        {0.0135, 3, "0.013"}, {-1.005, 2, "-1.00"}, {1000000, 2, "1000000.00"}, {0.0, 3, "0.000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::formatFixed(c.value, c.decimals), QString::fromLatin1(c.expected)) << c.value;
    }
}

TEST(TextTest, FormatsSignedDecimalsLikeC)
{
    struct Case {
        double value;
        const char* expected;
    };
    // The sign is that of the value before rounding, so -0.004 prints as -0.00. Negative zero
    // keeps its minus and positive zero gets a plus.
    const Case cases[] = {
        {0.1, "+0.10"}, {-0.1, "-0.10"}, {-0.004, "-0.00"}, {0.006, "+0.01"}, {0.0, "+0.00"}, {-0.0, "-0.00"},
        {0.125, "+0.12"}, {12.5, "+12.50"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::formatSigned(c.value, 2), QString::fromLatin1(c.expected)) << c.value;
    }
}

} // namespace

TEST(TextTest, ContainsIgnoresCaseAndNormalForm)
{
    struct Case {
        QString haystack;
        QString needle;
        bool expected;
    };
    // Both sides are case folded and brought to a common normal form before the search. Accents
    // still count: "Cafe" does not contain "café", although "Café" contains the decomposed capital
    // spelling.
    const Case cases[] = {
        {QStringLiteral("Quarterly Review 会议"), QStringLiteral("review"), true},
        {QStringLiteral("STRASSE"), QStringLiteral("straße"), true}, // full folding: ß is ss
        {QStringLiteral("Caf\u00E9"), QStringLiteral("CAFE\u0301"), true}, // composed against decomposed
        {QStringLiteral("Cafe"), QStringLiteral("caf\u00E9"), false},
        {QStringLiteral("预览 · 中日混说"), QStringLiteral("中日"), true},
        {QStringLiteral("abc"), QStringLiteral("abd"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(aurelin::text::containsCaseInsensitive(c.haystack, c.needle), c.expected)
            << c.haystack.toStdString() << " / " << c.needle.toStdString();
    }
}
