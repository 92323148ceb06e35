#include "session/library/recordings_library.h"

#include "base/text.h"
#include "base/uuid_text.h"
#include "session/core/translator_view_model.h"
#include "transcript/transcript_journal.h"
#include "transcript/transcript_log_store.h"

#include <QStringList>

#include <algorithm>

namespace aurelin {

// --- the finished session's log ---------------------------------------------------------------

void RecordingsLibrary::fileSessionLog()
{
    const std::shared_ptr<TranscriptJournal> journal = vm_.journal();
    if (!journal) {
        return;
    }
    vm_.setJournal(nullptr);
    const QUuid id = journal->recordingID();

    // The entry's log when it holds at least as much as the live session's.
    const TranscriptEventLog* chosen = &vm_.liveTranscript()->log();
    const auto& recordings = vm_.recordings();
    const auto entry = std::find_if(recordings.begin(), recordings.end(),
                                    [&](const RecordingEntry& e) { return e.id == id; });
    if (entry != recordings.end()) {
        const TranscriptEventLog* held = inMemoryEventLog(*entry);
        if (held && held->events.size() >= chosen->events.size()) {
            chosen = held;
        }
    }
    // A copy shares its events: nothing below may change the entry's or the session's log.
    const TranscriptEventLog log = *chosen;
    if (log.events.isEmpty()) {
        journal->discard();
        return;
    }

    vm_.ensureSupportDirectory();
    const QString support = vm_.supportDirectory();
    if (!TranscriptLogStore::save(log.compacted(), id, TranscriptLogStore::folder(support, TranscriptFolder::transcripts))) {
        // The closed journal stays on disk: the next launch folds it back.
        journal->close();
        vm_.addDebug(DebugEvent::Level::warning, DebugEvent::Category::app, QStringLiteral("同传记录未能归档"),
                     QStringLiteral("id: ") + uuidText(id), QStringLiteral("transcript_log_store_failed"));
        return;
    }
    vm_.editPersistedLogEventCounts([&](ByRecording<qint64>& counts) { counts[id] = log.events.size(); });

    const QString replays = TranscriptLogStore::folder(support, TranscriptFolder::replays);
    const auto stored = TranscriptLogStore::load(id, replays);
    if (!stored || stored->events.size() < log.events.size()) {
        if (!TranscriptLogStore::save(log, id, replays)) {
            vm_.addDebug(DebugEvent::Level::warning, DebugEvent::Category::app, QStringLiteral("回放事件未能归档"),
                         QStringLiteral("id: ") + uuidText(id), QStringLiteral("replay_log_store_failed"));
        }
    }
    journal->discard();
}

// --- usage of the session ---------------------------------------------------------------------

QStringList RecordingsLibrary::realtimeModelList() const
{
    const TranslatorSettings& settings = vm_.settings();
    QString transcribe = settings.models.resolved(ModelJob::realtimeTranscribe, settings.activeMode);
    if (transcribe == QStringLiteral("gpt-realtime-whisper")) {
        transcribe = QStringLiteral("gpt-transcribe"); // priced as the model it stands for
    }
    return {settings.models.resolved(ModelJob::realtimeTranslate, settings.activeMode), transcribe};
}

void RecordingsLibrary::reportUsageBreakdown()
{
    const UsageTally& usage = vm_.liveUsage();
    if (usage.realtimeSeconds == 0 && usage.totalRequests() == 0) {
        return;
    }
    const std::vector<UsageTally::Line> lines = usage.breakdown(vm_.settings().usageRates, realtimeModelList());
    if (lines.empty()) {
        return;
    }
    QStringList texts;
    for (const UsageTally::Line& line : lines) {
        QStringList pieces{line.label,
                           line.usd ? QStringLiteral("$") + text::formatFixed(*line.usd, 4) : QStringLiteral("无价格")};
        if (line.requests >= 1) {
            pieces << QString::number(line.requests) + QStringLiteral(" 次");
        }
        if (line.inputTokens + line.outputTokens >= 1) {
            pieces << QString::number(line.inputTokens) + QStringLiteral("+") + QString::number(line.outputTokens)
                          + QStringLiteral(" tok");
        }
        if (!line.unpricedModels.isEmpty()) {
            pieces << QStringLiteral("未计价: ") + line.unpricedModels.join(QStringLiteral(", "));
        }
        texts << pieces.join(QStringLiteral(" · "));
    }
    vm_.addDebug(DebugEvent::Level::info, DebugEvent::Category::app, QStringLiteral("这一场的钱花在哪"),
                 texts.join(QStringLiteral("\n")), QStringLiteral("usage_breakdown"));
}

} // namespace aurelin
