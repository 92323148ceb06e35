/*
 * Pins down how one caption block becomes displayable content: a source line, a translation line,
 * a state badge and a list of revisions, each with its kind, text, font and tone. Where several
 * states apply at once, one kind wins, so most tables pair competing states to fix the order of
 * precedence. The content is computed by a single static function from the block, a flag that
 * reserves room for readings and a scale, so no window is needed. Absent and empty texts are
 * different inputs throughout.
 */
#include "views/captions/caption_block_content.h"

#include "views/captions/caption_fonts.h"

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using Block = CaptionGrouping::CaptionBlock;
using SourceKind = CaptionBlockContent::SourceLine::Kind;
using TranslationKind = CaptionBlockContent::TranslationLine::Kind;

namespace {

// Passing nothing leaves that text absent, which is not the same as an empty string. Pending text,
// readings, failure and the flags keep their defaults until a test sets them.
Block block(std::optional<QString> source, std::optional<QString> translation)
{
    Block b;
    b.source = std::move(source);
    b.translation = std::move(translation);
    return b;
}

} // namespace

TEST(CaptionBlockContentTest, SourceLineTakesTheFirstCaseThatApplies)
{
    struct Case {
        const char* name;
        Block block;
        // Passed on as the second argument of of(); it asks for room for readings that have not
        // arrived.
        bool reserves;
        SourceKind kind;
        QString text;        // plain text, pending's settled part, or the readings' markup
        QString pendingTail;
    };
    // Readings are used only if the text without its bracketed parts is the line itself:
    // 東京(とうきょう)に行(い)く reduces to 東京に行く, which matches the source.
    Block readings = block(u"東京に行く"_s, u"去东京"_s);
    readings.furigana = u"東京(とうきょう)に行(い)く"_s;
    // These readings reduce to 大阪, which is not the source, so they are ignored and the line falls
    // back to plain text.
    Block readingsOfOther = block(u"東京に行く"_s, u"去东京"_s);
    readingsOfOther.furigana = u"大阪(おおさか)"_s;
    // The pending text must be a proper ending of the source. Here 今日は資料だ ends in 資料だ, leaving 今日は
    // as the settled part.
    Block pending = block(u"今日は資料だ"_s, std::nullopt);
    pending.pendingSource = u"資料だ"_s;
    // Taking the pending text away would leave nothing settled, so the line is not split.
    Block pendingWhole = block(u"資料だ"_s, std::nullopt);
    pendingWhole.pendingSource = u"資料だ"_s;
    // The pending text stands at the start and not at the end, so it cannot be a tail.
    Block pendingInside = block(u"今日は資料だ"_s, std::nullopt);
    pendingInside.pendingSource = u"今日"_s;
    // The same block as `pending`; the case differs in its reserve flag alone. The text is
    // Japanese with kanji, so it would get reserved readings if the pending tail did not come
    // first.
    Block pendingBeatsReserve = pending;
    const Case cases[] = {
        {"readings spelling the source", readings, false, SourceKind::readings, u"東京(とうきょう)に行(い)く"_s, {}},
        {"readings of another text", readingsOfOther, false, SourceKind::plain, u"東京に行く"_s, {}},
        {"pending tail", pending, false, SourceKind::pending, u"今日は"_s, u"資料だ"_s},
        {"pending beats reserved readings", pendingBeatsReserve, true, SourceKind::pending, u"今日は"_s, u"資料だ"_s},
        {"pending equal to the source", pendingWhole, false, SourceKind::plain, u"資料だ"_s, {}},
        {"pending not at the end", pendingInside, false, SourceKind::plain, u"今日は資料だ"_s, {}},
        {"japanese with kanji, reserved", block(u"東京に行く"_s, {}), true, SourceKind::reservedReadings,
         u"東京に行く"_s, {}},
        {"japanese with kanji, not reserved", block(u"東京に行く"_s, {}), false, SourceKind::plain, u"東京に行く"_s, {}},
        {"kana only, reserved", block(u"はい"_s, {}), true, SourceKind::plain, u"はい"_s, {}},
        {"chinese, reserved", block(u"我们去东京"_s, {}), true, SourceKind::plain, u"我们去东京"_s, {}},
    };
    for (const Case& c : cases) {
        const CaptionBlockContent content = CaptionBlockContent::of(c.block, c.reserves, 1.0);
        ASSERT_TRUE(content.source) << c.name;
        EXPECT_EQ(content.source->kind, c.kind) << c.name;
        // The two kinds with readings keep their text in `readings.annotated`, the others in
        // `text`. For reserved readings that is the bare source, without brackets.
        const bool readingsKind = c.kind == SourceKind::readings || c.kind == SourceKind::reservedReadings;
        EXPECT_EQ(readingsKind ? content.source->readings.annotated : content.source->text, c.text) << c.name;
        EXPECT_EQ(content.source->pendingTail, c.pendingTail) << c.name;
        if (readingsKind) {
            EXPECT_EQ(content.source->readings.face, std::nullopt) << c.name << ": the system font";
            EXPECT_EQ(content.source->readings.weight, QFont::Normal) << c.name;
        }
    }
}

TEST(CaptionBlockContentTest, SourceFontsFollowTheLanguageAndTheScale)
{
    // The expected size is 13 × 1.25 × 0.75 = 12.1875 points. The text has no kana, which is what
    // sets it apart from the Japanese sentence below, although both contain 东京 or 東京.
    const CaptionBlockContent chinese = CaptionBlockContent::of(block(u"我们去东京"_s, {}), false, 1.25);
    EXPECT_EQ(chinese.source->font.family(), CaptionFonts::chineseSerif);
    EXPECT_DOUBLE_EQ(chinese.source->font.pointSizeF(), 13 * 1.25 * 0.75);
    const CaptionBlockContent japanese = CaptionBlockContent::of(block(u"東京に行く"_s, {}), false, 0.85);
    EXPECT_EQ(japanese.source->font.family(), CaptionFonts::japaneseSerif);
    EXPECT_DOUBLE_EQ(japanese.source->font.pointSizeF(), 13 * 0.85 * 0.75);
    // Whatever is not Chinese takes the Japanese serif.
    const CaptionBlockContent english = CaptionBlockContent::of(block(u"Hello"_s, {}), false, 1);
    EXPECT_EQ(english.source->font.family(), CaptionFonts::japaneseSerif);
}

TEST(CaptionBlockContentTest, TranslationElementTakesTheFirstCaseThatApplies)
{
    struct Case {
        const char* name;
        Block block;
        bool reserves;
        // No value means that the block gets no translation line at all.
        std::optional<TranslationKind> kind;
        QString text;
    };
    // The readings belong to the translation this time: they reduce to its text and not to the
    // Chinese source.
    Block japaneseReadings = block(u"我们去东京"_s, u"東京に行く"_s);
    japaneseReadings.furigana = u"東京(とうきょう)に行(い)く"_s;
    Block readingsOfNeither = block(u"我们去东京"_s, u"東京に行く"_s);
    readingsOfNeither.furigana = u"大阪(おおさか)"_s;
    // Both a failure and the awaiting flag are set, and the failure has to win; otherwise the line
    // would go on announcing a translation that has already failed.
    Block failed = block(u"はい"_s, std::nullopt);
    failed.translationFailure = u"翻译失败：超时"_s;
    failed.isAwaitingTranslation = true;
    Block awaiting = block(u"はい"_s, std::nullopt);
    awaiting.isAwaitingTranslation = true;
    // Reserving needs a Japanese translation with kanji. 好的 is Chinese and はい has no kanji, so
    // both stay plain although the flag is set.
    const Case cases[] = {
        {"chinese", block(u"はい"_s, u"好的"_s), true, TranslationKind::plain, u"好的"_s},
        {"japanese readings", japaneseReadings, false, TranslationKind::readings, u"東京(とうきょう)に行(い)く"_s},
        {"readings of neither", readingsOfNeither, false, TranslationKind::plain, u"東京に行く"_s},
        {"japanese with kanji, reserved", block(u"我们去东京"_s, u"東京に行く"_s), true,
         TranslationKind::reservedReadings, u"東京に行く"_s},
        {"japanese with kanji, not reserved", block(u"我们去东京"_s, u"東京に行く"_s), false,
         TranslationKind::plain, u"東京に行く"_s},
        {"japanese without kanji, reserved", block(u"好的"_s, u"はい"_s), true, TranslationKind::plain, u"はい"_s},
        {"failure", failed, false, TranslationKind::failure, u"翻译失败：超时"_s},
        {"awaiting", awaiting, false, TranslationKind::translating, u"翻译中…"_s},
        {"nothing", block(u"はい"_s, std::nullopt), false, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        const CaptionBlockContent content = CaptionBlockContent::of(c.block, c.reserves, 1.0);
        // Stops the test on a mismatch; past the check for an empty kind, the translation is
        // dereferenced without another test.
        ASSERT_EQ(content.translation.has_value(), c.kind.has_value()) << c.name;
        if (!c.kind) {
            continue;
        }
        const auto& line = *content.translation;
        EXPECT_EQ(line.kind, *c.kind) << c.name;
        const bool readingsKind = *c.kind == TranslationKind::readings || *c.kind == TranslationKind::reservedReadings;
        EXPECT_EQ(readingsKind ? line.readings.annotated : line.text, c.text) << c.name;
        if (readingsKind) {
            // Unlike the source line's readings, these name a face of their own. The size is given
            // as 24 at scale 1, without the factor 0.75 found in the point sizes of the plain
            // fonts.
            EXPECT_EQ(line.readings.face, CaptionFonts::heavyJapaneseFace) << c.name;
            EXPECT_DOUBLE_EQ(line.readings.size, 24) << c.name;
        }
    }
}

TEST(CaptionBlockContentTest, TranslationFontsAndTones)
{
    // The translation is moved out of the temporary content, so it remains valid after this
    // statement. The size checked below is 24 × 1.25 × 0.75 = 22.5 points.
    const auto chinese = CaptionBlockContent::of(block(u"はい"_s, u"好的"_s), false, 1.25).translation;
    EXPECT_EQ(chinese->font.family(), QStringLiteral("Noto Sans CJK SC"));
    EXPECT_EQ(chinese->font.weight(), QFont::DemiBold);
    EXPECT_DOUBLE_EQ(chinese->font.pointSizeF(), 24 * 1.25 * 0.75);
    EXPECT_EQ(chinese->tone, CaptionTone::primary);

    const auto japanese = CaptionBlockContent::of(block(u"好的"_s, u"東京に行く"_s), false, 1).translation;
    EXPECT_EQ(japanese->font.family(), CaptionFonts::japaneseSans);
    EXPECT_EQ(japanese->font.weight(), QFont::Bold);

    // A failure uses the smaller base size 13, the source line's, so at scale 1.5 it comes to
    // 14.625 points.
    Block failed = block(u"はい"_s, std::nullopt);
    failed.translationFailure = u"超时"_s;
    const auto failure = CaptionBlockContent::of(failed, false, 1.5).translation;
    EXPECT_EQ(failure->tone, CaptionTone::orange);
    EXPECT_EQ(failure->symbol, QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_DOUBLE_EQ(failure->font.pointSizeF(), 13 * 1.5 * 0.75);

    Block awaiting = block(u"はい"_s, std::nullopt);
    awaiting.isAwaitingTranslation = true;
    const auto translating = CaptionBlockContent::of(awaiting, false, 1).translation;
    EXPECT_EQ(translating->tone, CaptionTone::tertiary);
    EXPECT_DOUBLE_EQ(translating->font.pointSizeF(), 15 * 0.75);
}

TEST(CaptionBlockContentTest, StateBadgeTakesTheFirstCaseThatApplies)
{
    struct Case {
        const char* name;
        Block block;
        std::optional<QString> symbol;
        QString text;
        // The default serves the last three cases, which leave the tone out.
        CaptionTone tone = CaptionTone::tertiary;
    };
    // Has both a pending tail and the provisional flag, to show that the pending badge is chosen.
    Block pendingAndProvisional = block(u"今日は資料"_s, u"今天"_s);
    pendingAndProvisional.pendingSource = u"資料"_s;
    pendingAndProvisional.isProvisional = true;
    // The failure turns the pending badge into a warning, whose text is the failure message
    // itself.
    Block pendingFailed = pendingAndProvisional;
    pendingFailed.translationFailure = u"翻译失败"_s;
    // Has no source and is provisional. The provisional notice comes first, since a missing source
    // may still arrive; without the flag the badge says that no source was recognised.
    Block provisionalOnlyTranslation = block(std::nullopt, u"今天"_s);
    provisionalOnlyTranslation.isProvisional = true;
    const Case cases[] = {
        {"pending beats provisional", pendingAndProvisional, u"ellipsis.circle"_s, u"还有一句在翻译…"_s,
         CaptionTone::secondary},
        {"pending with a failure", pendingFailed, u"exclamationmark.triangle.fill"_s, u"翻译失败"_s,
         CaptionTone::warning},
        {"provisional translation only", provisionalOnlyTranslation, u"ellipsis"_s,
         u"这句还没说完，说完会自动更正"_s},
        {"translation only", block(std::nullopt, u"今天"_s), u"text.badge.xmark"_s,
         u"这段没识别出原文，只有译文"_s},
        {"settled", block(u"はい"_s, u"好的"_s), std::nullopt, {}},
    };
    for (const Case& c : cases) {
        const auto badge = CaptionBlockContent::of(c.block, false, 1.5).badge;
        ASSERT_EQ(badge.has_value(), c.symbol.has_value()) << c.name;
        if (!badge) {
            continue;
        }
        EXPECT_EQ(badge->symbol, *c.symbol) << c.name;
        EXPECT_EQ(badge->text, c.text) << c.name;
        EXPECT_EQ(badge->tone, c.tone) << c.name;
        // At scale 1.5 this is 11 × 1.5 × 0.75 = 12.375 points, whichever badge is shown.
        EXPECT_DOUBLE_EQ(badge->font.pointSizeF(), 11 * 1.5 * 0.75) << c.name;
    }
}

TEST(CaptionBlockContentTest, RevisedTranslationComesBeforeRevisedSource)
{
    // The source's correction is set first, yet the translation's must come out first, so the
    // order is fixed by the content and not by the assignments.
    Block revised = block(u"はい"_s, u"好的"_s);
    revised.lateCorrection = u"ええ"_s;
    revised.lateTranslation = u"嗯"_s;
    const auto content = CaptionBlockContent::of(revised, false, 1);
    ASSERT_EQ(content.revisions.size(), 2u);
    EXPECT_EQ(content.revisions[0].shown(), u"更正后的译文：嗯"_s);
    EXPECT_EQ(content.revisions[1].shown(), u"后来更正为：ええ"_s);

    Block sourceOnly = block(u"はい"_s, u"好的"_s);
    // Present but empty. The revision depends on the value being there, not on its having any
    // text.
    sourceOnly.lateCorrection = u""_s;
    const auto one = CaptionBlockContent::of(sourceOnly, false, 1);
    ASSERT_EQ(one.revisions.size(), 1u);
    EXPECT_EQ(one.revisions[0].shown(), u"后来更正为："_s) << "an empty correction is still shown";
}
