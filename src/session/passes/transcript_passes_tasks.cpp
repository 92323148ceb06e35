#include "session/passes/transcript_passes.h"

#include "session/core/translator_view_model.h"
#include "session/live/live_engine.h"

#include <QPointer>

namespace aurelin {

void TranscriptPasses::trackProcessingTask(const TaskRef& task)
{
    vm_.editProcessingTasks([&](QSet<TaskRef>& tasks) { tasks.insert(task); });
    // The reference in the callback goes with the callback once the task has ended.
    task.onFinished([viewModel = QPointer(&vm_), task] {
        if (!viewModel) {
            return;
        }
        viewModel->editProcessingTasks([&](QSet<TaskRef>& tasks) { tasks.remove(task); });
        // A stopped live recording completes when the last of its tasks has ended.
        if (const std::optional<QUuid> active = viewModel->activeRecordingID()) {
            viewModel->live().finishLiveRecordingIfIdle(*active);
        }
    });
    if (vm_.isQuitting() && vm_.live().dropsAtQuit(task)) {
        task.cancel();
    }
}

} // namespace aurelin
