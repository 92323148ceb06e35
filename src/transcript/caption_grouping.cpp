#include "transcript/caption_grouping.h"

#include "base/text.h"

namespace aurelin {
namespace {

bool isKanaScalar(char32_t c)
{
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF);
}

bool isHangulScalar(char32_t c)
{
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool isIdeographScalar(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF);
}

} // namespace

bool CaptionGrouping::looksChinese(QStringView text)
{
    bool sawIdeograph = false;
    for (const char32_t c : text::scalars(text)) {
        if (isKanaScalar(c) || isHangulScalar(c)) {
            return false;
        }
        sawIdeograph = sawIdeograph || isIdeographScalar(c);
    }
    return sawIdeograph;
}

bool CaptionGrouping::looksJapanese(QStringView text)
{
    for (const char32_t c : text::scalars(text)) {
        if (isKanaScalar(c)) {
            return true;
        }
    }
    return false;
}

} // namespace aurelin
