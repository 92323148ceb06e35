#pragma once

#include "base/date.h"
#include "base/enum_raw.h"
#include "records/session_summary.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace aurelin {

// The stage the processing of saved audio is in; never stored.
enum class RecordingProcessingStage { transcribing, translating, summarizing };

template <> struct EnumRaw<RecordingProcessingStage> {
    static constexpr std::array raw{"transcribing", "translating", "summarizing"};
};

// "正在识别音频", "正在翻译原文" or "正在生成概要总结".
[[nodiscard]] QString title(RecordingProcessingStage stage);

// When the processing of a recording's saved audio started, reached each milestone and ended,
// and what it produced; the replay rebuilds the processing stages on its time line from it.
struct RecordingProcessingTrace {
    Date startedAt;
    std::optional<Date> sourceReadyAt;
    std::optional<Date> translationReadyAt;
    std::optional<Date> summaryReadyAt;
    std::optional<Date> finishedAt;
    QString sourceText;
    QString translatedText;
    std::optional<SessionSummary> summary;
    std::optional<QString> errorMessage;

    // Seconds to the last milestone reached; 0 when none was.
    [[nodiscard]] double duration() const;
    // Offsets of the milestones reached, in the order source, translation, summary, finished.
    [[nodiscard]] std::vector<double> milestoneOffsets() const;
    // The stage running `offset` seconds after startedAt; nothing once finished or past the summary.
    [[nodiscard]] std::optional<RecordingProcessingStage> stage(double offset) const;

    // Strict: a missing required key or any value of the wrong type throws JsonError.
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static RecordingProcessingTrace fromJson(const QJsonValue& value);

    friend bool operator==(const RecordingProcessingTrace& a, const RecordingProcessingTrace& b);
};

} // namespace aurelin
