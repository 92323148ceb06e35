#pragma once

#include "base/enum_raw.h"

#include <QString>
#include <QStringView>

#include <vector>

namespace aurelin {

// One stretch of a teacher answer read with one voice.
struct SpeechSegment {
    enum class Language { chinese, japanese };

    Language language = Language::chinese;
    QString text; // without brackets; always holds a letter or digit

    friend bool operator==(const SpeechSegment& a, const SpeechSegment& b);
};

template <> struct EnumRaw<SpeechSegment::Language> { static constexpr std::array raw{"chinese", "japanese"}; };

// Cuts a teacher answer (Chinese with Japanese phrases in 「」) into the segments the Chinese and
// the Japanese voice read in turn.
class CoachSpeech {
public:
    CoachSpeech() = delete;

    // The segments in reading order; readings in the inline notation are never spoken.
    [[nodiscard]] static std::vector<SpeechSegment> segments(QStringView answer);

private:
    struct Run {
        SpeechSegment::Language language = SpeechSegment::Language::chinese;
        QString text; // brackets and punctuation still in it
        bool isCitation = false;
    };

    [[nodiscard]] static std::vector<Run> runs(QStringView plainText);
    [[nodiscard]] static std::vector<Run> mergedShortRuns(const std::vector<Run>& runs);
    [[nodiscard]] static qsizetype letterCount(QStringView text);
    [[nodiscard]] static QString spoken(QStringView text);
    [[nodiscard]] static bool hasContent(QStringView text);
};

} // namespace aurelin
