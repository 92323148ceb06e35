#pragma once

#include "records/enumerations.h"
#include "transcript/live_transcript_session.h"
#include "transcript/transcript_ids.h"
#include "views/captions/caption_stream_inputs.h"

#include <QSet>
#include <QUuid>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace aurelin {

class TranslatorViewModel;
class WindowState;
struct RecordingEntry;

// What the caption stream of one recording is fed from: the values read, and the operations its
// callbacks reach. An operation left empty leaves its callback out, whatever the rules allow.
struct CaptionStreamSources {
    QUuid recordingID;
    SessionLabel mode = SessionLabel::interpret;
    bool hasAudio = false;
    std::optional<QUuid> selectedRecordingID;
    bool isLiveInterpreting = false;
    LiveTranscriptSession::Captions blocks;
    CaptionTextSize captionTextSize = CaptionTextSize::medium;
    bool showFurigana = false;
    double playbackTime = 0;
    double playbackDuration = 0;
    bool isPlayingSelectedRecording = false;
    bool hasAPIKey = false;
    QSet<SentenceID> autoAssistSkippedSentenceIDs;
    // The recording's marks, which the rows' badges read through the operations.
    std::map<QUuid, AssistCaptionDisposition> assistCaptionDispositions;

    [[nodiscard]] static CaptionStreamSources of(const TranslatorViewModel& viewModel, const RecordingEntry& recording);
    friend bool operator==(const CaptionStreamSources&, const CaptionStreamSources&) = default;
};

struct CaptionStreamOperations {
    std::function<void(double fraction)> seekPlayback;
    std::function<void()> startOrResumePlayback;
    // Read when a sentence is played from, so a second use while playing only seeks.
    std::function<bool()> isPlaying;
    std::function<AssistCaptionDisposition(const std::vector<SentenceID>&)> assistDisposition;
    std::function<void(const std::vector<SentenceID>&, AssistCaptionDisposition)> setAssistDisposition;
    std::function<void(SentenceID, bool continuingMyThought)> assistFromCaption;
    // Unpins the answer band's round and asks it to scroll afresh; runs before an answer from a
    // caption is asked for.
    std::function<void()> releaseAnswerFocus;

    // Whichever of the view model's operations exist today, and the window state's answer focus.
    [[nodiscard]] static CaptionStreamOperations of(TranslatorViewModel& viewModel, WindowState& windowState);
};

// The stream is the session being interpreted now.
[[nodiscard]] bool captionStreamIsLive(const CaptionStreamSources& sources);
// Answering from captions belongs to assist recordings, unless another recording is live.
[[nodiscard]] bool captionStreamOffersAssist(const CaptionStreamSources& sources);

[[nodiscard]] CaptionStreamInputs captionStreamInputs(const CaptionStreamSources& sources,
                                                      const CaptionStreamOperations& operations);

} // namespace aurelin
