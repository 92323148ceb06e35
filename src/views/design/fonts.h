#pragma once

#include <QFont>
#include <QString>

namespace aurelin {

// A named face. A Linux family name carries no weight, so a face that stands for one weight
// of a family names both.
struct FontFace {
    QString family;
    QFont::Weight weight = QFont::Normal;

    friend bool operator==(const FontFace&, const FontFace&) = default;
};

// Fonts by size in logical pixels (fractional sizes allowed), as the layouts give them. Never
// set a layout's number with setPointSize: points would scale it by the screen's DPI twice.
namespace fonts {

inline const QString systemFamily = QStringLiteral("Noto Sans CJK SC");
inline const QString monospacedFamily = QStringLiteral("Noto Sans Mono CJK SC");

// A font of the given size and weight, in the system family unless another is named.
[[nodiscard]] QFont sized(double logicalPixels, QFont::Weight weight = QFont::Normal,
                          const QString& family = systemFamily);
[[nodiscard]] QFont monospaced(double logicalPixels, QFont::Weight weight = QFont::Normal);
// font with the given extra space between letters, in logical pixels.
[[nodiscard]] QFont withLetterSpacing(QFont font, double logicalPixels);

// The named text styles: body 13, callout 12, headline 13 bold, subheadline 11, footnote 10,
// caption 10, caption2 10.
enum class TextStyle { body, callout, headline, subheadline, footnote, caption, caption2 };
[[nodiscard]] QFont style(TextStyle textStyle);

} // namespace fonts

} // namespace aurelin
