#include "session/coach/coach_mode.h"

#include "base/app_error.h"
#include "base/clock.h"
#include "base/text.h"
#include "records/debug_event.h"
#include "records/recording_replay_performance_store.h"
#include "session/core/translator_view_model.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace aurelin {
namespace {

const RecordingEntry* findRecording(const TranslatorViewModel& vm, const QUuid& recordingID)
{
    const std::vector<RecordingEntry>& recordings = vm.recordings();
    const auto found = std::find_if(recordings.begin(), recordings.end(),
                                    [&](const RecordingEntry& entry) { return entry.id == recordingID; });
    return found == recordings.end() ? nullptr : &*found;
}

} // namespace

void CoachMode::noteCoachReplayState(const QUuid& recordingID, const std::optional<QString>& heard, bool thinking)
{
    const RecordingEntry* entry = findRecording(vm_, recordingID);
    if (!entry || entry->mode != SessionLabel::coach) {
        return;
    }
    std::optional<QString> shown;
    if (heard) {
        QString trimmed = text::trimmed(*heard);
        if (!trimmed.isEmpty()) {
            shown = std::move(trimmed);
        }
    }
    // Only the cached record counts: the projection notes at every delta and must not read the disk.
    const auto cached = vm_.replayPerformances().find(recordingID);
    if (cached != vm_.replayPerformances().end() && !cached->second.states.empty()) {
        const RecordingReplayPerformance::State& last = cached->second.states.back();
        if (last.heard == shown && last.thinking == thinking) {
            return;
        }
    }
    const RecordingReplayPerformance::State state{vm_.clock().now(), shown, thinking};
    updateReplayPerformance(recordingID,
                            [&](RecordingReplayPerformance& record) { record.states.push_back(state); });
}

void CoachMode::updateReplayPerformance(const QUuid& recordingID,
                                        const std::function<void(RecordingReplayPerformance&)>& change)
{
    if (!findRecording(vm_, recordingID)) {
        return;
    }
    const QString folder = QDir(vm_.supportDirectory()).filePath(QStringLiteral("replay-performance"));
    RecordingReplayPerformance record;
    const auto cached = vm_.replayPerformances().find(recordingID);
    if (cached != vm_.replayPerformances().end()) {
        record = cached->second;
    } else if (std::optional<RecordingReplayPerformance> stored =
                   RecordingReplayPerformanceStore::load(recordingID, folder)) {
        record = std::move(*stored);
    } else {
        // A file that no longer decodes is set aside rather than overwritten: it may be the only copy.
        const QString path = RecordingReplayPerformanceStore::recordFile(recordingID, folder);
        if (QFile::exists(path)) {
            const QString aside = path + QStringLiteral(".unreadable");
            QFile::remove(aside);
            QFile::rename(path, aside);
        }
    }
    change(record);
    vm_.editReplayPerformances([&](ByRecording<RecordingReplayPerformance>& records) { records[recordingID] = record; });
    try {
        vm_.ensureSupportDirectory();
        RecordingReplayPerformanceStore::save(record, recordingID, folder);
    } catch (const AppError& error) {
        vm_.addDebug(DebugEvent::Level::warning, DebugEvent::Category::audio, QStringLiteral("回放过程保存失败"),
                     error.errorDescription());
    }
}

} // namespace aurelin
