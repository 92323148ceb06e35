#include "views/design/fonts.h"

namespace aurelin::fonts {

namespace {

// Qt sizes fractional fonts in points. A logical pixel is 0.75 point at the reference 96 DPI;
// a desktop that scales its text reports a larger DPI, and the fonts grow with it.
constexpr double pointsPerLogicalPixel = 0.75;

} // namespace

QFont sized(double logicalPixels, QFont::Weight weight, const QString& family)
{
    QFont font(family);
    font.setPointSizeF(logicalPixels * pointsPerLogicalPixel);
    font.setWeight(weight);
    return font;
}

QFont monospaced(double logicalPixels, QFont::Weight weight)
{
    QFont font = sized(logicalPixels, weight, monospacedFamily);
    font.setStyleHint(QFont::Monospace);
    return font;
}

QFont withLetterSpacing(QFont font, double logicalPixels)
{
    font.setLetterSpacing(QFont::AbsoluteSpacing, logicalPixels);
    return font;
}

QFont style(TextStyle textStyle)
{
    switch (textStyle) {
    case TextStyle::body:
        return sized(13);
    case TextStyle::callout:
        return sized(12);
    case TextStyle::headline:
        return sized(13, QFont::Bold);
    case TextStyle::subheadline:
        return sized(11);
    case TextStyle::footnote:
    case TextStyle::caption:
    case TextStyle::caption2:
        return sized(10);
    }
    return sized(13);
}

} // namespace aurelin::fonts
