/*
 * Turns a caption block into the lines of its text column, without drawing anything. of() builds
 * the source line, the translation element, at most one badge and the revision lines from the
 * block's fields and the text scale. For the source and the translation the first matching case
 * wins, so the order of the tests decides what is shown. Readings go only to a line whose plain
 * text they spell; a line that may still receive them is marked as reserved instead.
 */
#include "views/captions/caption_block_content.h"

#include "base/text.h"
#include "transcript/furigana_markup.h"
#include "views/captions/caption_fonts.h"
#include "views/design/fonts.h"

namespace aurelin {

namespace {

// The block's readings when they spell `line` exactly.
std::optional<QString> readingsSpelling(const CaptionGrouping::CaptionBlock& block, const QString& line)
{
    // Both the source and the translation are checked here against the same readings, and equality
    // decides which of them gets these. Readings that spell some other text are left unused.
    if (block.furigana && FuriganaMarkup::plain(*block.furigana) == line) {
        return block.furigana;
    }
    return std::nullopt;
}

bool mayCarryReadings(const QString& text, bool reservesFurigana)
{
    return reservesFurigana && CaptionGrouping::looksJapanese(text) && FuriganaMarkup::needsAnnotation(text);
}

CaptionBlockContent::SourceLine sourceLine(const CaptionGrouping::CaptionBlock& block, const QString& source,
                                           bool reservesFurigana, double s)
{
    using Line = CaptionBlockContent::SourceLine;
    const double size = CaptionBlockContent::sourceSize * s;
    Line line;
    line.font = CaptionFonts::heard(source, size);
    // Comes before the pending split, so a source with matching readings is shown with them and
    // without a lighter tail.
    if (const auto readings = readingsSpelling(block, source)) {
        line.kind = Line::Kind::readings;
        line.readings = {*readings, size, QFont::Normal, std::nullopt};
        return line;
    }
    if (const auto& pending = block.pendingSource) {
        const qsizetype pendingLength = text::length(*pending);
        // Splits only when the pending sentence really ends the source: "ABCD" with "CD" pending
        // gives the text "AB" and the tail "CD". If the two are equal there is no translated part
        // to set apart, and the cases below apply.
        if (source != *pending && text::suffix(source, pendingLength) == *pending) {
            line.kind = Line::Kind::pending;
            line.text = text::dropLast(source, pendingLength);
            line.pendingTail = *pending;
            return line;
        }
    }
    if (mayCarryReadings(source, reservesFurigana)) {
        line.kind = Line::Kind::reservedReadings;
        // The unmarked source goes into readings; text stays empty for this kind.
        line.readings = {source, size, QFont::Normal, std::nullopt};
        return line;
    }
    line.kind = Line::Kind::plain;
    line.text = source;
    return line;
}

std::optional<CaptionBlockContent::TranslationLine> translationLine(const CaptionGrouping::CaptionBlock& block,
                                                                    bool reservesFurigana, double s)
{
    using Line = CaptionBlockContent::TranslationLine;
    Line line;
    // A translation outranks a failure, and a failure outranks waiting. When a block has both a
    // translation and a failure, the failure can still appear in the badge, provided a sentence is
    // pending.
    if (const auto& translation = block.translation) {
        const double size = CaptionBlockContent::translationSize * s;
        if (const auto readings = readingsSpelling(block, *translation)) {
            line.kind = Line::Kind::readings;
            line.readings = {*readings, size, QFont::DemiBold, CaptionFonts::heavyJapaneseFace};
        } else if (mayCarryReadings(*translation, reservesFurigana)) {
            line.kind = Line::Kind::reservedReadings;
            line.readings = {*translation, size, QFont::DemiBold, CaptionFonts::heavyJapaneseFace};
        } else {
            line.kind = Line::Kind::plain;
            line.text = *translation;
            line.font = CaptionFonts::translation(*translation, size);
        }
        return line;
    }
    if (const auto& failure = block.translationFailure) {
        line.kind = Line::Kind::failure;
        line.text = *failure;
        line.font = fonts::sized(CaptionBlockContent::failureSize * s);
        line.tone = CaptionTone::orange;
        line.symbol = QStringLiteral("exclamationmark.triangle.fill");
        return line;
    }
    if (block.isAwaitingTranslation) {
        line.kind = Line::Kind::translating;
        line.text = QStringLiteral("翻译中…");
        line.font = fonts::sized(CaptionBlockContent::translatingSize * s);
        line.tone = CaptionTone::tertiary;
        return line;
    }
    // With no translation, no failure and nothing awaited, the element is left out rather than
    // shown empty.
    return std::nullopt;
}

} // namespace

CaptionBlockContent::Badge CaptionBlockContent::pendingBadge(const std::optional<QString>& failed, double textScale)
{
    const QFont font = fonts::sized(badgeSize * textScale);
    // The failure message replaces the waiting text, so the badge does not promise a translation
    // that has failed.
    if (failed) {
        return {QStringLiteral("exclamationmark.triangle.fill"), *failed, CaptionTone::warning, font};
    }
    return {QStringLiteral("ellipsis.circle"), QStringLiteral("还有一句在翻译…"), CaptionTone::secondary, font};
}

CaptionBlockContent CaptionBlockContent::of(const Block& block, bool reservesFurigana, double textScale)
{
    CaptionBlockContent content;
    if (block.source) {
        content.source = sourceLine(block, *block.source, reservesFurigana, textScale);
    }
    content.translation = translationLine(block, reservesFurigana, textScale);

    const QFont badgeFont = fonts::sized(badgeSize * textScale);
    // One badge at most, by rank: a pending sentence, then a provisional block, then a missing
    // source. A provisional block without a source therefore shows the provisional badge.
    if (block.pendingSource) {
        content.badge = pendingBadge(block.translationFailure, textScale);
    } else if (block.isProvisional) {
        content.badge = Badge{QStringLiteral("ellipsis"), QStringLiteral("这句还没说完，说完会自动更正"),
                              CaptionTone::tertiary, badgeFont};
    } else if (!block.source) {
        content.badge = Badge{QStringLiteral("text.badge.xmark"), QStringLiteral("这段没识别出原文，只有译文"),
                              CaptionTone::tertiary, badgeFont};
    }

    // The two corrections are independent, so a block can get no revision line, one or both.
    if (block.lateTranslation) {
        content.revisions.push_back({QStringLiteral("更正后的译文："), *block.lateTranslation});
    }
    if (block.lateCorrection) {
        content.revisions.push_back({QStringLiteral("后来更正为："), *block.lateCorrection});
    }
    return content;
}

} // namespace aurelin
