#pragma once

// Kana readings written inline: each reading in parentheses right after its kanji, as in
// 東京(とうきょう)に行(い)く. ASCII and full-width brackets mix freely.

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace aurelin {

class FuriganaMarkup {
public:
    FuriganaMarkup() = delete;

    struct Run {
        QString base;
        std::optional<QString> ruby; // the reading drawn above base; absent for plain text

        friend bool operator==(const Run&, const Run&) = default;
    };

    // The text as runs: each recognised annotation is one run, every other character a run of its own.
    [[nodiscard]] static std::vector<Run> runs(QStringView text);
    // The text with every recognised reading and its brackets removed.
    [[nodiscard]] static QString plain(QStringView text);
    // Whether the text holds a kanji at all.
    [[nodiscard]] static bool needsAnnotation(QStringView text);

    // U+4E00 to U+9FFF only (々 is not kanji).
    [[nodiscard]] static bool isKanji(QStringView character);
    // U+3041 to U+30FF.
    [[nodiscard]] static bool isKana(QStringView character);
    // The longest run of kanji at the very end of text; nothing when the last character is not kanji.
    [[nodiscard]] static std::optional<QString> trailingKanji(QStringView text);
};

} // namespace aurelin
