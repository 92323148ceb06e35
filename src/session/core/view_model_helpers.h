#pragma once

#include "base/date.h"
#include "records/enumerations.h"
#include "records/translator_settings.h"

#include <QString>
#include <QStringView>

#include <exception>
#include <optional>

namespace aurelin {

// Small pure helpers that the view model's live engine, passes and library share.
class ViewModelHelpers {
public:
    ViewModelHelpers() = delete;

    // "m:ss" of the rounded seconds (halves away from zero), minutes never wrapped into
    // hours; "0:00" for anything not finite and above 0.
    [[nodiscard]] static QString formattedDuration(double seconds);

    // The Gemini model of the live source stream: the realtime transcription model of the
    // active mode, exactly as resolved, when it is a "gemini-" one; nothing selects the
    // OpenAI transcription stream.
    [[nodiscard]] static std::optional<QString> geminiSourceModel(const TranslatorSettings& settings);

    // The settings for one realtime connection whose source stream was degraded to model: a
    // copy that resolves model for realtime transcription in its active mode. Unchanged for
    // an absent or empty model.
    [[nodiscard]] static TranslatorSettings connectionSettings(const TranslatorSettings& settings,
                                                               const std::optional<QString>& degradedTo);

    // A translation failure as a short user text: fixed advice when the model refused a
    // parameter, else the trimmed message cut to 40 characters and "…".
    [[nodiscard]] static QString translationFailureSummary(const std::exception& error);

    // The latency from anchor to time as whole milliseconds ("842ms", never below 0), "—"
    // when there is no time.
    [[nodiscard]] static QString span(const std::optional<Date>& time, Date anchor);

    // The size in bytes of the file at path; 0 when it cannot be read.
    [[nodiscard]] static qint64 fileSize(const QString& path);
};

// Whether a transcript in this recognition language is translated from Japanese into Chinese:
// always for Japanese, never for Chinese, and for automatic recognition when it holds kana.
[[nodiscard]] bool shouldTranslateJapaneseToChinese(RecognitionLanguage language, QStringView transcript);

} // namespace aurelin
