/*
 * Picks the text shown to the user by the error's case; writerFailed alone appends its detail, and
 * the system message stays out of it.
 */
#include "replay/recording_replay_export_error.h"

namespace aurelin {

QString RecordingReplayExportError::errorDescription() const
{
    switch (case_) {
    case Case::writerFailed:
        return QStringLiteral("视频编码失败：") + detail_;
    case Case::invalidAudio:
        return QStringLiteral("录音时长无效。");
    case Case::renderFailed:
        return QStringLiteral("无法绘制回放画面。");
    case Case::missingTrack:
        return QStringLiteral("导出文件缺少音频或视频轨道。");
    }
    return {};
}

} // namespace aurelin
