// The recordings list's actions, forwarded to the recordings library.

#include "session/core/translator_view_model.h"

#include "session/core/view_model_helpers.h"
#include "session/library/recordings_library.h"

namespace aurelin {

// The entry is passed on as the caller gave it; nothing here looks it up again by its id.
void TranslatorViewModel::selectRecording(const RecordingEntry& entry)
{
    recordingsLibrary().selectRecording(entry);
}

void TranslatorViewModel::deselectRecording()
{
    recordingsLibrary().deselectRecording();
}

bool TranslatorViewModel::canOpenRecordingReplay() const
{
    return recordingsLibrary().canOpenRecordingReplay();
}

void TranslatorViewModel::renameRecording(const RecordingEntry& entry, const QString& title)
{
    recordingsLibrary().renameRecording(entry, title);
}

void TranslatorViewModel::deleteRecording(const RecordingEntry& entry)
{
    recordingsLibrary().deleteRecording(entry);
}

// The number returned is the library's own, not the size of ids.
int TranslatorViewModel::deleteRecordings(const QSet<QUuid>& ids)
{
    return recordingsLibrary().deleteRecordings(ids);
}

std::optional<RecordingReplaySource> TranslatorViewModel::replaySource(const QUuid& recordingID)
{
    return recordingsLibrary().replaySource(recordingID);
}

// Unlike its neighbours this does not go through the library: the text is made from the entry
// passed in, so it doesn't depend on which recording is selected.
QString TranslatorViewModel::transcriptText(const RecordingEntry& entry) const
{
    return ViewModelHelpers::transcriptText(entry);
}

void TranslatorViewModel::exportTranscript(const RecordingEntry& entry, const QString& path)
{
    recordingsLibrary().exportTranscript(entry, path);
}

// This is no coroutine itself but returns the library's task. The name is taken by value and moved
// along, so the work never refers to a string of the caller's that may be gone before the task
// ends.
QCoro::Task<std::optional<QString>> TranslatorViewModel::exportCaptionFixture(QString name)
{
    return recordingsLibrary().exportCaptionFixture(std::move(name));
}

void TranslatorViewModel::startOrResumePlayback()
{
    recordingsLibrary().startOrResumePlayback();
}

void TranslatorViewModel::pausePlayback()
{
    recordingsLibrary().pausePlayback();
}

// The fraction is not clamped to a range here.
void TranslatorViewModel::seekPlayback(double fraction)
{
    recordingsLibrary().seekPlayback(fraction);
}

double TranslatorViewModel::playbackFraction() const
{
    return recordingsLibrary().playbackFraction();
}

void TranslatorViewModel::measureSelectedQuality()
{
    recordingsLibrary().measureSelectedQuality();
}

} // namespace aurelin
