#include "session/coach/coach_mode.h"

#include "base/app_error.h"
#include "base/clock.h"
#include "base/text.h"
#include "records/debug_event.h"
#include "records/recording_replay_performance_store.h"
#include "session/core/file_writes.h"
#include "session/core/translator_view_model.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace aurelin {

void CoachMode::noteCoachReplayState(const QUuid& recordingID, const std::optional<QString>& heard, bool thinking)
{
    const RecordingEntry* entry = findRecording(vm_.recordings(), recordingID);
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
    // The turn growing under the captions changes at every delta: its states are written
    // together. A question or an emptied column ends the turn and is written at once.
    const bool growing = shown && !thinking;
    changeReplayPerformance(
        recordingID, [&](RecordingReplayPerformance& record) { record.states.push_back(state); }, growing);
}

void CoachMode::updateReplayPerformance(const QUuid& recordingID,
                                        const std::function<void(RecordingReplayPerformance&)>& change)
{
    changeReplayPerformance(recordingID, change, false);
}

void CoachMode::saveReplayPerformancesNow()
{
    if (replaySaver_) {
        replaySaver_->flush();
    }
}

ReplayRecordSaver& CoachMode::replaySaver()
{
    if (!replaySaver_) {
        replaySaver_ = std::make_unique<ReplayRecordSaver>(vm_.clock(), vm_.fileWrites(), [this](const QString& error) {
            vm_.addDebug(DebugEvent::Level::warning, DebugEvent::Category::audio, QStringLiteral("回放过程保存失败"),
                         error);
        });
        // The end of a session, or of its recording, leaves nothing waiting.
        for (const TranslatorViewModel::Field field :
             {TranslatorViewModel::Field::isLiveInterpreting, TranslatorViewModel::Field::activeRecordingID}) {
            vm_.observe(field, &observing_, [this] { saveReplayPerformancesNow(); });
        }
    }
    return *replaySaver_;
}

void CoachMode::changeReplayPerformance(const QUuid& recordingID,
                                        const std::function<void(RecordingReplayPerformance&)>& change, bool soon)
{
    if (!findRecording(vm_.recordings(), recordingID)) {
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
    if (soon) {
        replaySaver().saveSoon(recordingID, record, folder, vm_.supportDirectory());
    } else {
        replaySaver().save(recordingID, record, folder, vm_.supportDirectory());
    }
}

} // namespace aurelin
