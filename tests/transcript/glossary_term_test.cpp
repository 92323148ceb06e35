/*
 * Checks how glossary terms are read from a reply whose JSON array may stand between lines of
 * prose. A table pairs each reply with the terms expected from it, covering trimming, the length
 * limit, duplicates, mistyped fields and replies that yield nothing. A second test pins down that
 * written forms are told apart by their exact encoding.
 */
#include "transcript/glossary_term.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// Forms left out stay nullopt, so a comparison also tells an absent form from an empty one.
GlossaryTerm term(const QString& written, std::optional<QString> heard = {}, std::optional<QString> translated = {})
{
    return GlossaryTerm{written, std::move(heard), std::move(translated)};
}

TEST(GlossaryTermParseTest, ReadsTheArrayOutOfTheReply)
{
    // Characters, not code units: each "é" here is e + a combining accent.
    const QString forty = QString(QStringLiteral("e\u0301")).repeated(40);
    // Forty of these characters take 80 UTF-16 units, so a limit of 40 counted in units would drop
    // both strings.
    const QString fortyOne = QString(QStringLiteral("e\u0301")).repeated(41);
    struct Case {
        const char* name;
        QString reply;
        std::vector<GlossaryTerm> expected;
    };
    // A reply without a usable array gives an empty list, not an error. Written forms are trimmed
    // before duplicates are looked for, so " 佐藤\n" repeats "佐藤" and is dropped along with its
    // other fields.
    const Case cases[] = {
        {"prose before and after",
         QStringLiteral("术语如下：\n[{\"written\":\" 佐藤 \",\"heard\":\" 砂糖 \",\"translated\":\"佐藤\"}]\n以上。"),
         {term(QStringLiteral("佐藤"), QStringLiteral("砂糖"), QStringLiteral("佐藤"))}},
        {"no brackets", QStringLiteral("{\"written\":\"佐藤\"}"), {}},
        {"closing bracket first", QStringLiteral("] [{\"written\":\"佐藤\"}"), {}},
        {"40 characters kept, 41 skipped",
         QStringLiteral("[{\"written\":\"%1\"},{\"written\":\"%2\"}]").arg(fortyOne, forty), {term(forty)}},
        {"first of a written form wins",
         QStringLiteral(R"([{"written":"佐藤","heard":"砂糖"},{"written":" 佐藤\n","heard":"左藤","translated":"Sato"}])"),
         {term(QStringLiteral("佐藤"), QStringLiteral("砂糖"))}},
        {"blank heard and mistyped translated are absent",
         QStringLiteral(R"([{"written":"東京","heard":"  ","translated":5},{"written":"大阪","heard":"","translated":null}])"),
         {term(QStringLiteral("東京")), term(QStringLiteral("大阪"))}},
        {"bad written forms are skipped",
         QStringLiteral(R"([{"heard":"x"},{"written":3},{"written":" "},{"written":"名古屋"}])"),
         {term(QStringLiteral("名古屋"))}},
        {"one string among the objects empties the result",
         QStringLiteral(R"([{"written":"東京"},"大阪"])"), {}},
        {"a bracketed note before the array", QStringLiteral(R"([注] 术语：[{"written":"東京"}])"), {}},
        {"not JSON", QStringLiteral("[written: 東京]"), {}},
        {"empty array", QStringLiteral("[]"), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GlossaryTerm::parse(c.reply), c.expected) << c.name;
    }
}

TEST(GlossaryTermParseTest, WrittenFormsAreComparedExactly)
{
    // Canonically equal but differently encoded forms are two terms.
    const QString composed = QStringLiteral("caf\u00e9");
    const QString decomposed = QStringLiteral("cafe\u0301");
    const auto terms = GlossaryTerm::parse(QStringLiteral("[{\"written\":\"%1\"},{\"written\":\"%2\"}]").arg(composed, decomposed));
    // Has to stop the test on a mismatch, because terms[1] is read next.
    ASSERT_EQ(terms.size(), 2u);
    EXPECT_EQ(terms[1].written, decomposed);
}

} // namespace
