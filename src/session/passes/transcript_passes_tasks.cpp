#include "session/passes/transcript_passes.h"

#include "session/core/translator_view_model.h"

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
    });
}

} // namespace aurelin
