// A revalidation worker's session and what its run feeds and reads, forwarded to the live
// engine and the recordings library.

#include "session/core/translator_view_model.h"

#include "session/library/recordings_library.h"
#include "session/live/live_engine.h"

namespace aurelin {

QCoro::Task<Date> TranslatorViewModel::beginHistoryRevalidation(QUuid id, double duration, CancelToken token)
{
    return live().beginHistoryRevalidation(id, duration, std::move(token));
}

void TranslatorViewModel::alignHistoryRevalidationOrigin(Date date)
{
    live().alignHistoryRevalidationOrigin(date);
}

QCoro::Task<HistoryRevalidationOutcome> TranslatorViewModel::finishHistoryRevalidation(bool cancelled,
                                                                                      CancelToken token)
{
    return live().finishHistoryRevalidation(cancelled, std::move(token));
}

QCoro::Task<> TranslatorViewModel::consumeRealtimePCM(QByteArray pcm, CaptureChannel channel)
{
    return live().consumeRealtimePCM(std::move(pcm), channel);
}

const TranscriptEventLog* TranslatorViewModel::inMemoryEventLog(const RecordingEntry& entry) const
{
    return recordingsLibrary().inMemoryEventLog(entry);
}

} // namespace aurelin
