#pragma once

#include <QStringView>

namespace aurelin {

// The caption unit of the caption views and the small text rules the transcript core and
// the views share.
class CaptionGrouping {
public:
    CaptionGrouping() = delete;

    // Some CJK ideograph and no kana or Hangul.
    [[nodiscard]] static bool looksChinese(QStringView text);
    // Some kana; kanji alone do not make a text Japanese.
    [[nodiscard]] static bool looksJapanese(QStringView text);
};

} // namespace aurelin
