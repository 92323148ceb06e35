#pragma once

#include <QSet>
#include <QString>
#include <QStringView>

namespace aurelin {

// Whether a heard line deserves an answer at all: not a filler word, written in Chinese or
// Japanese, and long enough to hold a question. Pure; keeps no state.
class AnswerWorthiness {
public:
    AnswerWorthiness() = delete;

    // Lines that never deserve an answer, compared exactly once trimmed.
    [[nodiscard]] static const QSet<QString>& fillers();

    [[nodiscard]] static bool isWorthAnswering(QStringView line);
    // Some Chinese or Japanese writing and no Hangul.
    [[nodiscard]] static bool hasPlausibleScript(QStringView text);
};

} // namespace aurelin
