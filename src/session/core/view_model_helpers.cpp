/*
 * Turns raw values of a session into what a user or a connection needs: durations, latencies and
 * error texts as short strings, and the model settings for one realtime connection. The functions
 * share no state and work only on their arguments, apart from the file size, which is read from
 * disk. Odd input such as a missing time or a non-finite duration gets a fixed fallback text
 * instead of an error.
 */
#include "session/core/view_model_helpers.h"

#include "base/app_error.h"
#include "base/text.h"
#include "transcript/sentence_text.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace aurelin {

QString ViewModelHelpers::formattedDuration(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0) {
        return QStringLiteral("0:00");
    }
    // Recording lengths are small; anything past a 64-bit count of seconds is no duration.
    const double rounded = std::min(std::round(seconds), 9.0e18);
    // Rounding comes before the split, so a carry reaches the minutes: 59.6 becomes 60 and prints
    // "1:00", and 3725 prints "62:05".
    const auto total = static_cast<qint64>(rounded);
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

std::optional<QString> ViewModelHelpers::geminiSourceModel(const TranslatorSettings& settings)
{
    const QString model = settings.models.resolved(ModelJob::realtimeTranscribe, settings.activeMode);
    // Trimming and lower-casing serve only this test; the model is returned as it was resolved.
    if (text::trimmed(model).toLower().startsWith(QLatin1String("gemini-"))) {
        return model;
    }
    return std::nullopt;
}

TranslatorSettings ViewModelHelpers::connectionSettings(const TranslatorSettings& settings,
                                                        const std::optional<QString>& degradedTo)
{
    if (!degradedTo || degradedTo->isEmpty()) {
        return settings;
    }
    TranslatorSettings copy = settings;
    // Set both without a mode and for the active mode; geminiSourceModel resolves with the active
    // mode and so sees the degraded model too.
    copy.models.set(*degradedTo, ModelJob::realtimeTranscribe);
    copy.models.set(*degradedTo, ModelJob::realtimeTranscribe, copy.activeMode);
    return copy;
}

QString ViewModelHelpers::describe(const std::exception& error)
{
    return userText(error);
}

QString ViewModelHelpers::describe(const std::exception_ptr& error)
{
    return userText(error);
}

QString ViewModelHelpers::debugDescription(const std::exception_ptr& error)
{
    return debugText(error);
}

QString ViewModelHelpers::translationFailureSummary(const std::exception& error)
{
    // The service's own words tell a refused parameter; the user reads only the advice.
    const QString words = debugText(error);
    if (words.contains(QLatin1String("temperature")) || words.contains(QLatin1String("Unsupported parameter"))) {
        return QStringLiteral("翻译模型不接受当前参数，请在设置里换一个模型");
    }
    const QString trimmed = text::trimmed(describe(error));
    constexpr qsizetype limit = 40;
    if (text::length(trimmed) <= limit) {
        return trimmed;
    }
    // A message of exactly 40 characters stays whole; one of 41 becomes 40 plus the ellipsis.
    return text::prefix(trimmed, limit) + QStringLiteral("…");
}

QString ViewModelHelpers::span(const std::optional<Date>& time, Date anchor)
{
    if (!time) {
        return QStringLiteral("—");
    }
    // Cut, not rounded: 0.8429 s gives "842ms". A result that is not a number fails the comparison
    // below and counts as 0.
    const double milliseconds = std::trunc(time->secondsSince(anchor) * 1000.0);
    // Kept inside what a 64-bit count holds; a time before the anchor counts as 0.
    const double clamped = milliseconds > 0 ? std::min(milliseconds, 9.0e18) : 0.0;
    return QString::number(static_cast<qint64>(clamped)) + QStringLiteral("ms");
}

qint64 ViewModelHelpers::fileSize(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

bool shouldTranslateJapaneseToChinese(RecognitionLanguage language, QStringView transcript)
{
    switch (language) {
    case RecognitionLanguage::japanese:
        return true;
    case RecognitionLanguage::chinese:
        return false;
    case RecognitionLanguage::auto_:
        break;
    }
    // Automatic recognition needs kana as proof, so a transcript of kanji alone, such as "明日", is
    // not translated.
    return sentence_text::hasKana(transcript);
}

} // namespace aurelin
