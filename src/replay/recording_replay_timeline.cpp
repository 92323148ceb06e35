/*
 * Rebuilds what the window showed at a given moment of a recorded session. The constructor turns
 * the stored dates into seconds since the recording's creation, and frame reveals whatever is due
 * by the time asked for. Captions are built up incrementally across calls, so asking in ascending
 * order is cheap, while a step back starts the replay again from the first event.
 * presentationFrame lays the staged clock over this, and videoFrameTimes lists the content
 * instants worth drawing.
 */
#include "replay/recording_replay_timeline.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace aurelin {

namespace {

constexpr int softBreakAfter = 28;        // characters of a stored row before a caption may break
constexpr double rowStartLeeway = 3.0;    // seconds a stored row may start after the recording's end
constexpr double bucketsPerSecond = 2.0;  // video instants of interpretations and plain recordings

// The captions' settle window: a sentence's caption stops following it this long after its end.
constexpr double captionSettleSeconds = 10;

// A paragraph whose block no longer changes with the time shown, only with its sentences: the
// same comparison the sentences' caption text and translation make.
bool captionSettled(const TranscriptSnapshot::Paragraph& paragraph, Date now)
{
    // A closed sentence that ended at 20 s counts as settled from 30 s on, that instant included.
    // One open sentence keeps the whole paragraph unsettled.
    return std::ranges::all_of(paragraph, [&](const Sentence& sentence) {
        return sentence.isClosed && !(now < sentence.endedAt + captionSettleSeconds);
    });
}

double raisedToZero(double offset)
{
    return offset > 0 ? offset : 0; // NaN too
}

} // namespace

// Copies the source, so the caller's object need not outlive the timeline.
RecordingReplayTimeline::RecordingReplayTimeline(const RecordingReplaySource& source)
    : RecordingReplayTimeline(std::make_shared<const RecordingReplaySource>(source))
{
}

// The pointer must not be null, as it is read at once. The offset lists built here run parallel to
// the source's lists, index by index, and rely on those staying unchanged.
RecordingReplayTimeline::RecordingReplayTimeline(std::shared_ptr<const RecordingReplaySource> source)
    : source_(std::move(source))
{
    const RecordingEntry& recording = source_->recording;
    const double d = recording.duration > 0 ? recording.duration : 0;

    if (source_->eventLog) {
        eventOffsets_.reserve(std::size_t(source_->eventLog->events.size()));
        double previous = 0;
        for (const TranscriptEvent& event : source_->eventLog->events) {
            // A running maximum keeps the log's order when dates step back: 1, 3, 2 become 1, 3,
            // 3. revealCaptions stops at the first event not yet due and needs this.
            previous = std::max(previous, raisedToZero(offset(event.at)));
            eventOffsets_.push_back(previous);
        }
    }

    const std::size_t rows = recording.segments.size();
    segmentOffsets_.reserve(rows);
    bool plausible = true;
    for (const TranscriptSegment& segment : recording.segments) {
        const double raw = offset(segment.startedAt);
        // A single row out of range discredits the dates of all rows, which are then replaced
        // together.
        plausible = plausible && raw >= 0 && raw <= d + rowStartLeeway; // false for NaN
        segmentOffsets_.push_back(raw);
    }
    if (!plausible) {
        for (std::size_t i = 0; i < rows; ++i) {
            // Spreads the rows evenly: four rows over 20 s start at 0, 5, 10 and 15. There is at
            // least one row here, since an empty list stays plausible, so the division is sound.
            segmentOffsets_[i] = d * double(i) / double(rows);
        }
    }

    coachCardOffsets_.reserve(recording.coachCards.size());
    for (const CoachReview& card : recording.coachCards) {
        const double raw = offset(card.createdAt);
        // A card without a usable date waits until the recording's end, and one dated before the
        // creation shows from the start.
        coachCardOffsets_.push_back(std::isfinite(raw) ? raisedToZero(raw) : d);
    }
}

double RecordingReplayTimeline::offset(Date date) const
{
    // The result can be negative or not finite; callers clamp it where that matters.
    return date.secondsSince(source_->recording.createdAt);
}

bool RecordingReplayTimeline::hasEvents() const
{
    // An empty log counts as no log, which makes the captions fall back to the stored rows.
    return source_->eventLog && !source_->eventLog->events.isEmpty();
}

double RecordingReplayTimeline::contentDuration(double audioDuration) const
{
    const RecordingEntry& recording = source_->recording;
    // Only coach sessions can outlast their audio here, because cards and the performance may end
    // later: 60 s of audio, a last card at 64 and a performance ending at 70 give 70.
    if (recording.mode != SessionLabel::coach) {
        return audioDuration;
    }
    double lastCard = 0;
    for (const double cardOffset : coachCardOffsets_) {
        lastCard = std::max(lastCard, cardOffset);
    }
    if (source_->performance) {
        const double performed = source_->performance->endOffset(recording.createdAt);
        return std::max({audioDuration, lastCard, performed});
    }
    const double longest = std::max(audioDuration, lastCard);
    return longest > 0 ? longest : 0;
}

void RecordingReplayTimeline::resetReplayState()
{
    // The log, fold, index and blocks all describe the same run of revealed events, so they are
    // cleared together; keeping one would mix two passes. The projection counter is left to run
    // on.
    visibleLog_ = TranscriptEventLog{};
    fold_ = TranscriptReadModel::Fold{};
    nextEventIndex_ = 0;
    blocks_.clear();
    projectedSentences_.clear();
    projectedMultiChannel_ = false;
    blockStarts_.clear();
    settledBlocks_ = 0;
}

void RecordingReplayTimeline::revealCaptions(double at)
{
    const RecordingEntry& recording = source_->recording;
    if (!hasEvents()) {
        // Stops at the first row that is not yet due, even if a later one is: with offsets 2, 8
        // and 5, just the first row shows at 6.
        const auto due = std::find_if(segmentOffsets_.begin(), segmentOffsets_.end(),
                                      [&](double rowOffset) { return rowOffset > at; });
        const std::vector<TranscriptSegment> shown(recording.segments.begin(),
                                                   recording.segments.begin() + (due - segmentOffsets_.begin()));
        blocks_ = CaptionGrouping::blocks(shown, softBreakAfter);
        return;
    }
    const QList<TranscriptEvent>& events = source_->eventLog->events;
    const qsizetype first = nextEventIndex_;
    // Offsets never decrease: the first event not yet due ends the reveal.
    while (nextEventIndex_ < events.size() && eventOffsets_[std::size_t(nextEventIndex_)] <= at) {
        visibleLog_.events.append(events[nextEventIndex_]);
        ++nextEventIndex_;
    }
    if (nextEventIndex_ == first) {
        return; // the captions stay as projected at the last revealed event
    }
    // The fold is given the whole visible log, and it must advance before the projection takes its
    // snapshot.
    fold_.advance(visibleLog_);
    projectCaptions(at);
}

void RecordingReplayTimeline::projectCaptions(double at)
{
    const TranscriptSnapshot snapshot = fold_.snapshot();
    // Settling is judged by the replayed moment on the recording's own clock, not by the time at
    // which the replay runs.
    const Date now = source_->recording.createdAt + at;
    const bool multi = snapshot.usesMultipleChannels();

    // A settled block stays while its sentences and the sentence after it are unchanged: a
    // sentence's grouping looks only at those before it in its paragraph. The last block never
    // stays, as nothing after it was there to end it. Channel labels change every block.
    std::size_t kept = 0;
    if (multi == projectedMultiChannel_ && !blocks_.empty()) {
        const qsizetype unchanged = snapshot.sentences.sharedPrefix(projectedSentences_);
        // At most all blocks but the last are kept, so blockStarts_[kept] is a valid index: the
        // first sentence after the kept blocks. It must be unchanged as well. With starts 0, 3 and
        // 5, all settled, and four unchanged sentences, kept falls from 2 to 1 because 5 is not
        // below 4, and the rebuild begins at sentence 3.
        kept = std::min(settledBlocks_, blocks_.size() - 1);
        while (kept > 0 && blockStarts_[kept] >= unchanged) {
            --kept;
        }
    }
    const qsizetype from = kept > 0 ? blockStarts_[kept] : 0;

    TranslationRouter::Config routing = source_->routing;
    // The copy follows the channels seen so far, so the source's own setting is not used for this.
    routing.separatedChannels = multi;
    const std::vector<TranscriptSnapshot::Paragraph> paragraphs = snapshot.paragraphs(from);
    std::vector<CaptionGrouping::CaptionBlock> fresh =
        snapshot.captionBlocks(paragraphs, multi, source_->routing.translates, routing, false, now);

    // Blocks, starts and the settled count are cut to the same length, since the next projection
    // reads them side by side.
    blocks_.resize(kept);
    blockStarts_.resize(kept);
    settledBlocks_ = kept;
    blocks_.reserve(kept + fresh.size());
    qsizetype start = from;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        // Counts the unbroken run of settled blocks from the front. The sizes match only while
        // each earlier block was settled, so one unsettled block ends the count.
        if (settledBlocks_ == blocks_.size() && captionSettled(paragraphs[i], now)) {
            ++settledBlocks_;
        }
        // The start is the block's first sentence as an index into the whole snapshot. This relies
        // on one fresh block for each paragraph, in the same order.
        blockStarts_.push_back(start);
        start += qsizetype(paragraphs[i].size());
        blocks_.push_back(std::move(fresh[i]));
    }
    // Kept for the next projection, which compares its sentences with these to find the unchanged
    // prefix.
    projectedSentences_ = snapshot.sentences;
    projectedMultiChannel_ = multi;
    ++projectionCount_;
}

RecordingReplayFrame RecordingReplayTimeline::frame(double at)
{
    const double t = at < 0 ? 0 : at;
    // Events can be added but not taken back, so an earlier time replays from the beginning.
    // Asking for the same time again resets nothing.
    if (t < currentTime_) {
        resetReplayState();
    }
    currentTime_ = t;
    revealCaptions(t);

    const RecordingEntry& recording = source_->recording;
    RecordingReplayFrame result = RecordingReplayFrame::empty(t, RecordingReplayPhase::active);
    result.blocks = blocks_;

    // The card latest in the list among those already shown, whatever their dates.
    for (auto card = recording.suggestions.rbegin(); card != recording.suggestions.rend(); ++card) {
        if (offset(card->createdAt) <= t) {
            result.suggestion = *card;
            break;
        }
    }

    const std::size_t cards = std::min(recording.coachCards.size(), coachCardOffsets_.size());
    // The loop does not stop at the first card not yet due, because card offsets follow the list
    // and need not ascend.
    for (std::size_t i = 0; i < cards; ++i) {
        if (coachCardOffsets_[i] <= t) {
            result.coachCards.push_back(recording.coachCards[i]);
        }
    }

    if (recording.mode == SessionLabel::coach) {
        if (source_->performance) {
            const auto& states = source_->performance->states;
            // Searching from the back finds the last listed state already reached; before the
            // first one the defaults stand.
            for (auto state = states.rbegin(); state != states.rend(); ++state) {
                if (offset(state->at) <= t) {
                    result.coachHeard = state->heard;
                    result.coachThinking = state->thinking;
                    break;
                }
            }
        }
        const auto& clips = source_->speechAudio;
        for (auto clip = clips.rbegin(); clip != clips.rend(); ++clip) {
            const double start = offset(clip->speech.startedAt);
            // The end is exclusive, so a clip without a played duration has no length and does not
            // match. Where clips overlap, the one later in the list wins.
            const double end = start + clip->speech.playedDuration.value_or(0);
            if (start <= t && t < end) {
                result.coachSpeakingCardID = clip->speech.cardID;
                break;
            }
        }
    }
    return result;
}

RecordingReplayFrame RecordingReplayTimeline::presentationFrame(double at, const RecordingReplaySequence& sequence)
{
    const RecordingReplayPhase phase = sequence.phase(at);
    const RecordingEntry& recording = source_->recording;
    const double t0 = sequence.audioStartTime();
    if (recording.mode != SessionLabel::record) {
        // Before the audio starts there is no content yet, so the frame is empty and the caption
        // state is left alone.
        if (phase == RecordingReplayPhase::idle || phase == RecordingReplayPhase::startPressed) {
            return RecordingReplayFrame::empty(0, phase);
        }
        // Presentation time 5.72 shows content time 5. Content runs on after stop is pressed, so
        // late captions and cards still appear.
        RecordingReplayFrame result = frame(std::max(0.0, at - t0));
        result.phase = phase;
        return result;
    }

    // A plain recording shows no captions or cards, only its processing once the sound is over.
    RecordingReplayFrame result =
        RecordingReplayFrame::empty(std::min(std::max(0.0, at - t0), sequence.audioDuration()), phase);
    // Processing begins after both the stop press and the sound are over: with 10 s of audio and
    // stop at 10, that is 10.94, not 10.72.
    const double processingStart =
        std::max(t0 + sequence.stopOffset() + RecordingReplaySequence::stopPress, t0 + sequence.audioDuration());
    if (at < processingStart) {
        return result;
    }
    const std::optional<RecordingProcessingTrace>& trace = sequence.processingTrace();
    // Without a trace nothing is known about the pace, so the stored results appear together at
    // the finish.
    if (!trace) {
        if (phase == RecordingReplayPhase::finished) {
            result.recordingSourceText = recording.sourceText;
            result.recordingTranslatedText = recording.translatedText;
            result.recordingSummary = recording.summary;
        }
        return result;
    }
    const double elapsed = at - processingStart;
    result.recordingStage = trace->stage(elapsed);
    // An absent milestone is not reached, and one dated before the trace's start counts as reached
    // at once.
    const auto reached = [&](const std::optional<Date>& milestone) {
        return milestone && raisedToZero(milestone->secondsSince(trace->startedAt)) <= elapsed;
    };
    if (reached(trace->sourceReadyAt)) {
        result.recordingSourceText = trace->sourceText;
    }
    if (reached(trace->translationReadyAt)) {
        result.recordingTranslatedText = trace->translatedText;
    }
    if (reached(trace->summaryReadyAt)) {
        result.recordingSummary = trace->summary;
    }
    if (reached(trace->finishedAt)) {
        result.recordingError = trace->errorMessage;
    }
    return result;
}

std::vector<double> RecordingReplayTimeline::videoFrameTimes(double duration) const
{
    const RecordingEntry& recording = source_->recording;
    const double end = duration > 0 ? duration : 0;
    const bool events = hasEvents();
    std::vector<double> instants{0, end};
    // Also false for NaN, which keeps it out of the sort and out of the integer conversion of the
    // buckets.
    const auto within = [&](double instant) { return instant >= 0 && instant <= end; };

    // These modes keep each instant at which something arrived; the others are thinned to one
    // instant per half second.
    if (recording.mode == SessionLabel::assist || recording.mode == SessionLabel::coach) {
        const auto keep = [&](double instant) {
            if (within(instant)) {
                instants.push_back(instant);
            }
        };
        for (const double eventOffset : eventOffsets_) {
            keep(eventOffset);
        }
        for (const double cardOffset : coachCardOffsets_) {
            keep(cardOffset);
        }
        if (source_->performance) {
            for (const auto& state : source_->performance->states) {
                keep(raisedToZero(offset(state.at)));
            }
            for (const auto& entry : source_->performance->speech) {
                keep(raisedToZero(offset(entry.startedAt)));
                if (entry.endedAt) {
                    keep(raisedToZero(offset(*entry.endedAt)));
                }
            }
        }
        for (const ResponseSuggestion& card : recording.suggestions) {
            keep(raisedToZero(offset(card.createdAt)));
        }
        // The stored rows drive the captions only when there are no events, so otherwise their
        // instants would change nothing.
        if (!events) {
            for (const double rowOffset : segmentOffsets_) {
                keep(rowOffset);
            }
        }
    } else {
        std::map<qint64, double> buckets; // ⌊2t⌋ → the latest instant in it
        const auto bucket = [&](double instant) {
            if (!within(instant)) {
                return;
            }
            // The latest instant stands for its bucket because its picture includes the earlier
            // changes: 3.1, 3.3 and 3.4 share bucket 6 and leave 3.4, while 3.6 opens bucket 7.
            double& latest = buckets.try_emplace(qint64(std::floor(instant * bucketsPerSecond)), instant).first->second;
            latest = std::max(latest, instant);
        };
        for (const double eventOffset : eventOffsets_) {
            bucket(eventOffset);
        }
        if (!events) {
            for (const double rowOffset : segmentOffsets_) {
                bucket(rowOffset);
            }
        }
        for (const ResponseSuggestion& card : recording.suggestions) {
            bucket(raisedToZero(offset(card.createdAt)));
        }
        for (const double cardOffset : coachCardOffsets_) {
            bucket(cardOffset);
        }
        if (recording.mode == SessionLabel::record) {
            // Gives each second a frame even when nothing else happens. A later instant in the
            // same half second takes its place.
            for (double second = 0; second <= end; second += RecordingReplaySequence::frameStep) {
                bucket(second);
            }
        }
        for (const auto& [number, latest] : buckets) {
            instants.push_back(latest);
        }
    }
    std::sort(instants.begin(), instants.end());
    // unique removes neighbours only, so it needs the sort. For a zero duration, the start and end
    // merge into one instant.
    instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
    return instants;
}

} // namespace aurelin
