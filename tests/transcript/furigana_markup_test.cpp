/*
 * Checks how Japanese text with readings in brackets after the kanji is split into runs, and how
 * the readings are dropped again to give plain text. Expected results come from two helpers: one
 * builds a run with a reading, the other builds the runs of a text in which nothing is recognised.
 * The last test covers the character checks behind this: what needs annotation, which kanji end a
 * text and what counts as kana.
 */
#include "transcript/furigana_markup.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

using MarkupRun = FuriganaMarkup::Run;

MarkupRun ruby(const char* base, const char* reading)
{
    return MarkupRun{QString::fromUtf8(base), QString::fromUtf8(reading)};
}

// Text outside an annotation comes back as one run per QChar, not per stretch, so "漢字()" is
// expected as four runs without a reading.
std::vector<MarkupRun> plainRuns(const QString& text)
{
    std::vector<MarkupRun> runs;
    for (const QChar c : text) {
        runs.push_back(MarkupRun{QString(c), std::nullopt});
    }
    return runs;
}

TEST(FuriganaMarkupTest, RecognisedAnnotations)
{
    EXPECT_TRUE(FuriganaMarkup::runs(u"").empty());
    EXPECT_EQ(FuriganaMarkup::runs(u"東京(とうきょう)に行(い)く"),
              (std::vector<MarkupRun>{ruby("東京", "とうきょう"), MarkupRun{QStringLiteral("に")}, ruby("行", "い"),
                                MarkupRun{QStringLiteral("く")}}));
    // Half-width and full-width brackets may be mixed within a pair; all four pairings give the
    // same run.
    for (QStringView form : {u"漢字（かんじ）", u"漢字(かんじ)", u"漢字(かんじ）", u"漢字（かんじ)"}) {
        EXPECT_EQ(FuriganaMarkup::runs(form), std::vector<MarkupRun>{ruby("漢字", "かんじ")}) << form.toString().toStdString();
    }
    EXPECT_EQ(FuriganaMarkup::runs(u"漢字(カンジ)"), std::vector<MarkupRun>{ruby("漢字", "カンジ")});
    EXPECT_EQ(FuriganaMarkup::runs(u"日本(にほん)語(ご)"), (std::vector<MarkupRun>{ruby("日本", "にほん"), ruby("語", "ご")}));
    EXPECT_EQ(FuriganaMarkup::runs(u"東(ひがし)京(きょう)"), (std::vector<MarkupRun>{ruby("東", "ひがし"), ruby("京", "きょう")}));
    EXPECT_EQ(FuriganaMarkup::runs(u"食(た)べる"),
              (std::vector<MarkupRun>{ruby("食", "た"), MarkupRun{QStringLiteral("べ")}, MarkupRun{QStringLiteral("る")}}));
    EXPECT_EQ(FuriganaMarkup::runs(u"(漢字(かんじ))"),
              (std::vector<MarkupRun>{MarkupRun{QStringLiteral("(")}, ruby("漢字", "かんじ"), MarkupRun{QStringLiteral(")")}}));
    EXPECT_EQ(FuriganaMarkup::plain(u"(漢字(かんじ))"), QStringLiteral("(漢字)"));
    EXPECT_EQ(FuriganaMarkup::plain(u"東京(とうきょう)に行(い)く"), QStringLiteral("東京に行く"));
}

TEST(FuriganaMarkupTest, UnrecognisedBracketsStayPlain)
{
    // Each text misses one condition: 々 or katakana as the base, Latin letters or a space in the
    // reading, an empty reading, a space before the bracket, no closing bracket.
    const QStringView cases[] = {u"人々(ひとびと)", u"漢字(kanji)", u"漢字(かん じ)", u"漢字()",
                                 u"漢字 (かんじ)", u"漢字(かんじ", u"カタカナ(かたかな)"};
    for (QStringView text : cases) {
        EXPECT_EQ(FuriganaMarkup::runs(text), plainRuns(text.toString())) << text.toString().toStdString();
        EXPECT_EQ(FuriganaMarkup::plain(text), text.toString());
    }
}

TEST(FuriganaMarkupTest, NeedsAnnotationAndTrailingKanji)
{
    EXPECT_FALSE(FuriganaMarkup::needsAnnotation(u""));
    EXPECT_FALSE(FuriganaMarkup::needsAnnotation(u"ひらがなカタカナ"));
    EXPECT_FALSE(FuriganaMarkup::needsAnnotation(u"，。！？"));
    EXPECT_FALSE(FuriganaMarkup::needsAnnotation(u"々"));
    EXPECT_TRUE(FuriganaMarkup::needsAnnotation(u"这是中文"));
    EXPECT_TRUE(FuriganaMarkup::needsAnnotation(u"すし屋"));
    EXPECT_FALSE(FuriganaMarkup::needsAnnotation(u"\U00020B9F")); // an extension-B ideograph is not kanji here

    // Only kanji that reach the very end count: "に日本語" gives "日本語", while a final bracket or 々
    // gives nothing.
    EXPECT_EQ(FuriganaMarkup::trailingKanji(u""), std::nullopt);
    EXPECT_EQ(FuriganaMarkup::trailingKanji(u"漢字("), std::nullopt);
    EXPECT_EQ(FuriganaMarkup::trailingKanji(u"漢字（"), std::nullopt);
    EXPECT_EQ(FuriganaMarkup::trailingKanji(u"に日本語"), QStringLiteral("日本語"));
    EXPECT_EQ(FuriganaMarkup::trailingKanji(u"人々"), std::nullopt);
    EXPECT_EQ(FuriganaMarkup::trailingKanji(u"葛\U000E0100"), std::nullopt); // variation selector
    EXPECT_TRUE(FuriganaMarkup::isKana(u"ー"));
    EXPECT_TRUE(FuriganaMarkup::isKana(u"ゞ"));
    EXPECT_FALSE(FuriganaMarkup::isKana(u"ｶ")); // half-width katakana
}

} // namespace
