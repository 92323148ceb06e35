#pragma once

#include "views/design/fonts.h"

#include <QFont>
#include <QString>
#include <QStringView>

namespace aurelin {

// The caption stream's fonts on Linux: heard text in a serif (Chinese or Japanese forms by the
// text), a Japanese translation in the heavy Japanese sans, a Chinese one in the system font.
class CaptionFonts {
public:
    CaptionFonts() = delete;

    inline static const QString japaneseSerif = QStringLiteral("Noto Serif CJK JP");
    inline static const QString chineseSerif = QStringLiteral("Noto Serif CJK SC");
    inline static const QString japaneseSans = QStringLiteral("Noto Sans CJK JP");
    // The heavy Japanese sans as one face, for lines drawn with readings.
    inline static const FontFace heavyJapaneseFace{japaneseSans, QFont::Bold};

    // A source line: the Chinese serif when the text looks Chinese, else the Japanese one.
    [[nodiscard]] static QFont heard(QStringView text, double size);
    // A translation without readings: the system font semibold when Chinese, else the heavy
    // Japanese sans.
    [[nodiscard]] static QFont translation(QStringView text, double size);
    // The heavy Japanese sans, for translations drawn with readings.
    [[nodiscard]] static QFont heavyJapanese(double size);
    // Time labels: digits of one width.
    [[nodiscard]] static QFont tabular(double size, QFont::Weight weight);
};

} // namespace aurelin
