/*
 * Fills the caption blocks and lane sentences of the selected recording and answers the state
 * questions that the passes share, such as whether a recording still has its transcript in the
 * live session. A refresh compares a cache key with the last one and, when they differ, picks a
 * source for the captions: the live session, a stored event log folded into a snapshot, or the
 * plain rows of the entry. Sentences follow the same choice but stay empty when there is no log.
 * holdsLiveTranscript makes the live or stored decision for the key, the captions and the
 * sentences alike.
 */
#include "session/passes/transcript_passes.h"

#include "base/clock.h"
#include "base/text.h"
#include "session/core/settings_persistence.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "transcript/caption_grouping.h"
#include "transcript/transcript_read_model.h"

#include <algorithm>

namespace aurelin {
namespace {

// Rows of recordings without an event log break into a new block after this many characters.
constexpr int rowsSoftBreak = 28;

} // namespace

TranscriptSnapshot TranscriptPasses::folded(const TranscriptEventLog& log)
{
    // Starts from an empty fold and replays the whole log. A rebuild from a stored log does this
    // twice, once for the captions and once for the sentences, and the cache key spares later
    // refreshes that work.
    TranscriptReadModel::Fold fold;
    fold.advance(log);
    return fold.snapshot();
}

void TranscriptPasses::refreshCaptionColumns()
{
    const RecordingEntry* entry = vm_.selectedRecording();
    if (!entry) {
        // The key is cleared together with the columns, so the next selected recording is built
        // even if it is the one shown before.
        vm_.setCaptionBlocks(LiveTranscriptSession::Captions());
        vm_.setLaneSentences(SnapshotList<Sentence>());
        vm_.setCaptionCache(std::nullopt);
        return;
    }
    // Taken before the build: loading a log from its file changes the count, so the next
    // refresh builds once more, from memory, before the cache holds.
    const CaptionCacheKey key{entry->id, fingerprint(*entry), holdsLiveTranscript(entry->id)};
    if (vm_.captionCache() == key) {
        return;
    }
    vm_.setCaptionBlocks(captionBlocks(*entry));
    // Loading the entry's log announced a change of recordings: the entry is looked up again.
    entry = vm_.selectedRecording();
    // The second lookup can come back empty, and the sentences are then cleared instead of read
    // from a stale entry.
    vm_.setLaneSentences(entry ? sentences(*entry) : SnapshotList<Sentence>());
    vm_.setCaptionCache(key);
}

LiveTranscriptSession::Captions TranscriptPasses::captionBlocks(const RecordingEntry& entry)
{
    const bool translates =
        SettingsPersistence::translatesThisConversation(entry.language, vm_.settings().targetLanguage);
    const Date now = vm_.clock().now();
    if (holdsLiveTranscript(entry.id)) {
        return vm_.liveTranscript()->captionBlocks(translates, now);
    }
    const RecognitionLanguage language = entry.language;
    if (const auto log = vm_.recordingsLibrary().loadEventLog(entry.id)) {
        const TranscriptSnapshot snapshot = folded(*log);
        const bool labels = snapshot.usesMultipleChannels();
        const TranslationRouter::Config routing = vm_.recordingsLibrary().routingConfig(language, labels);
        return LiveTranscriptSession::Captions(
            snapshot.captionBlocks(snapshot.paragraphs(0), labels, translates, routing, false, now));
    }
    return LiveTranscriptSession::Captions(CaptionGrouping::blocks(entry.segments, rowsSoftBreak));
}

SnapshotList<Sentence> TranscriptPasses::sentences(const RecordingEntry& entry)
{
    if (holdsLiveTranscript(entry.id)) {
        return vm_.liveTranscript()->snapshot().sentences;
    }
    if (const auto log = vm_.recordingsLibrary().loadEventLog(entry.id)) {
        return folded(*log).sentences;
    }
    return {};
}

std::pair<qint64, qint64> TranscriptPasses::fingerprint(const RecordingEntry& entry) const
{
    // Built from counts alone: 12 rows with no log in memory give {12, 0}, and the same entry
    // gives {12, 40} once a log of 40 events is loaded.
    const TranscriptEventLog* log = vm_.recordingsLibrary().inMemoryEventLog(entry);
    return {qint64(entry.segments.size()), log ? qint64(log->events.size()) : 0};
}

bool TranscriptPasses::holdsLiveTranscript(const QUuid& recordingID) const
{
    return vm_.activeRecordingID() == recordingID && !vm_.liveTranscript()->log().events.isEmpty();
}

bool TranscriptPasses::laneSentencesLabelChannels() const
{
    if (vm_.selectedRecordingID() == vm_.activeRecordingID() && !vm_.liveTranscript()->log().events.isEmpty()) {
        return vm_.liveTranscript()->labelsChannels();
    }
    const auto& sentences = vm_.laneSentences();
    const auto from = [&](CaptureChannel channel) {
        return std::any_of(sentences.begin(), sentences.end(),
                           [channel](const Sentence& sentence) { return sentence.channel == channel; });
    };
    // Labels need sentences from both channels, so a recording with microphone sentences alone
    // goes unlabelled.
    return from(CaptureChannel::system) && from(CaptureChannel::microphone);
}

bool TranscriptPasses::isBusy() const
{
    return vm_.isManualRecording() || vm_.isStoppingManualRecording() || vm_.isLiveInterpreting()
        || isFinishingLiveSession() || vm_.isTranscribingSelectedRecording();
}

bool TranscriptPasses::isFinishingLiveSession() const
{
    // There is no flag for finishing. It is inferred from an active recording that is neither
    // starting, interpreting, recording manually nor stopping.
    return vm_.activeRecordingID().has_value() && !vm_.isLiveInterpreting() && !vm_.isStartingSession()
        && !vm_.isManualRecording() && !vm_.isStoppingManualRecording();
}

bool TranscriptPasses::hasAPIKey() const
{
    return !text::isBlank(vm_.settings().apiKey);
}

} // namespace aurelin
