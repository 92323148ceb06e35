/*
 * Checks whether a recording can be replayed and hands its audio source to the window state; a
 * refusal leaves that state untouched.
 */
#include "app/sheets/replay_opening.h"

#include "app/window_state.h"
#include "session/core/translator_view_model.h"

namespace aurelin {

void openRecordingReplay(TranslatorViewModel& viewModel, WindowState& windowState, const RecordingEntry& entry)
{
    if (!viewModel.canOpenRecordingReplay()) {
        viewModel.setLastError(QStringLiteral("请先停止当前会话，再回放录音。"));
        return;
    }
    std::optional<RecordingReplaySource> source = viewModel.replaySource(entry.id);
    if (!source) {
        viewModel.setLastError(QStringLiteral("这条记录没有可回放的音频文件。"));
        return;
    }
    // Done after both checks, so a refused replay does not interrupt what is playing.
    if (viewModel.isPlayingSelectedRecording()) {
        viewModel.pausePlayback();
    }
    windowState.setReplaySource(std::move(source));
}

} // namespace aurelin
