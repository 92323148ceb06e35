#pragma once

#include "transcript/caption_grouping.h"
#include "views/design/fonts.h"

#include <QFont>
#include <QString>

#include <optional>
#include <vector>

namespace aurelin {

// The colour levels a caption element is drawn in, resolved against the skin at paint time.
enum class CaptionTone { primary, secondary, tertiary, orange, warning, accent };

// What a block's text column shows, top to bottom: source line, translation element, state
// badge and revision lines, each with its text, font and tone. A pure function of the block
// and the fields; the row layout draws exactly this.
struct CaptionBlockContent {
    using Block = CaptionGrouping::CaptionBlock;

    // A line drawn with a reading row above it.
    struct Readings {
        QString annotated; // markup, or plain text whose readings have not arrived
        double size = 0;
        QFont::Weight weight = QFont::Normal;
        std::optional<FontFace> face; // absent: the system font

        friend bool operator==(const Readings&, const Readings&) = default;
    };

    struct SourceLine {
        enum class Kind { readings, pending, reservedReadings, plain };
        Kind kind = Kind::plain;
        Readings readings;   // readings and reservedReadings
        QString text;        // plain: the source; pending: the part already translated
        QString pendingTail; // pending: drawn lighter with a dotted underline
        QFont font;          // pending and plain
        [[nodiscard]] bool isSelectable() const { return kind == Kind::pending || kind == Kind::plain; }
    };

    struct TranslationLine {
        enum class Kind { readings, reservedReadings, plain, failure, translating };
        Kind kind = Kind::plain;
        Readings readings; // readings and reservedReadings
        QString text;      // plain, failure and translating
        QFont font;
        CaptionTone tone = CaptionTone::primary;
        QString symbol; // failure: the icon before the text
        [[nodiscard]] bool isSelectable() const { return kind == Kind::plain; }
    };

    // An icon and a short text under the translation.
    struct Badge {
        QString symbol;
        QString text;
        CaptionTone tone = CaptionTone::tertiary;
        QFont font;

        friend bool operator==(const Badge&, const Badge&) = default;
    };

    struct RevisionLine {
        QString label; // "更正后的译文：" or "后来更正为："
        QString text;
        [[nodiscard]] QString shown() const { return label + text; }
    };

    std::optional<SourceLine> source;
    std::optional<TranslationLine> translation;
    std::optional<Badge> badge;
    std::vector<RevisionLine> revisions; // revised translation first, then revised source

    [[nodiscard]] static CaptionBlockContent of(const Block& block, bool reservesFurigana, double textScale);

    // The badge of a block whose last sentence is still being translated.
    [[nodiscard]] static Badge pendingBadge(const std::optional<QString>& failed, double textScale);

    static constexpr double sourceSize = 13;
    static constexpr double translationSize = 24;
    static constexpr double translatingSize = 15;
    static constexpr double failureSize = 13;
    static constexpr double badgeSize = 11;
    static constexpr double revisionSize = 12;
    static constexpr double revisionIconSize = 9;
    static constexpr double sourceLineSpacing = 3;
    static constexpr double translationLineSpacing = 6;
    inline static const QString revisionSymbol = QStringLiteral("arrow.uturn.backward");
};

} // namespace aurelin
