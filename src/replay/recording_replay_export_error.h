#pragma once

#include "base/app_error.h"

#include <QString>

namespace aurelin {

// A failure of the replay's video export or of its cue tones, with the text the user reads.
class RecordingReplayExportError : public AppError {
public:
    enum class Case { writerFailed, invalidAudio, renderFailed, missingTrack };

    // detail: the Chinese words after "视频编码失败："; systemMessage: the encoder's own words
    // and the path, kept for the debug log.
    [[nodiscard]] static RecordingReplayExportError writerFailed(QString detail, QString systemMessage = {})
    {
        RecordingReplayExportError error{Case::writerFailed, std::move(detail)};
        error.systemMessage_ = std::move(systemMessage);
        return error;
    }
    [[nodiscard]] static RecordingReplayExportError invalidAudio() { return {Case::invalidAudio, {}}; }
    [[nodiscard]] static RecordingReplayExportError renderFailed() { return {Case::renderFailed, {}}; }
    [[nodiscard]] static RecordingReplayExportError missingTrack() { return {Case::missingTrack, {}}; }

    [[nodiscard]] Case errorCase() const { return case_; }
    // The text carried by writerFailed; empty for the others.
    [[nodiscard]] const QString& detail() const { return detail_; }
    [[nodiscard]] QString errorDescription() const override;
    [[nodiscard]] QString systemDetail() const override { return systemMessage_; }

    friend bool operator==(const RecordingReplayExportError& a, const RecordingReplayExportError& b)
    {
        return a.case_ == b.case_ && a.detail_ == b.detail_;
    }

private:
    RecordingReplayExportError(Case errorCase, QString detail) : case_(errorCase), detail_(std::move(detail)) {}

    Case case_;
    QString detail_;
    QString systemMessage_;
};

} // namespace aurelin
