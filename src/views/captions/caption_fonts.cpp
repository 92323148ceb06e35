/*
 * Picks caption fonts by asking whether the text looks Chinese; text that does not, whatever else
 * it may be, gets the Japanese face.
 */
#include "views/captions/caption_fonts.h"

#include "transcript/caption_grouping.h"
#include "views/design/fonts.h"

namespace aurelin {

QFont CaptionFonts::heard(QStringView text, double size)
{
    return fonts::sized(size, QFont::Normal, CaptionGrouping::looksChinese(text) ? chineseSerif : japaneseSerif);
}

QFont CaptionFonts::translation(QStringView text, double size)
{
    if (CaptionGrouping::looksChinese(text)) {
        return fonts::sized(size, QFont::DemiBold);
    }
    return heavyJapanese(size);
}

QFont CaptionFonts::heavyJapanese(double size)
{
    // Uses the same face as translation lines with readings, so the two kinds match.
    return fonts::sized(size, heavyJapaneseFace.weight, heavyJapaneseFace.family);
}

QFont CaptionFonts::tabular(double size, QFont::Weight weight)
{
    return fonts::monospaced(size, weight);
}

} // namespace aurelin
