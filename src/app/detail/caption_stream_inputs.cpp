/*
 * Works out what the caption stream of one recording shows and which actions it offers. The two
 * of() functions gather the material: a comparable snapshot of values, and callbacks that reach
 * the view model and the window state. captionStreamInputs() then decides from these alone,
 * setting a callback only where the action is allowed, so the rules can be run without a view
 * model.
 */
#include "app/detail/caption_stream_inputs.h"

#include "app/detail/detail_layout.h"
#include "app/window_state.h"
#include "records/recording_entry.h"
#include "session/core/translator_view_model.h"
#include "session/passes/transcript_passes.h"

namespace aurelin {

CaptionStreamSources CaptionStreamSources::of(const TranslatorViewModel& viewModel, const RecordingEntry& recording)
{
    CaptionStreamSources sources;
    sources.recordingID = recording.id;
    sources.mode = recording.mode;
    sources.hasAudio = recording.relativeAudioPath.has_value();
    const RecordingEntry* selected = viewModel.selectedRecording();
    // Without a selection the id stays empty and equals no recording's id, so the stream cannot
    // count as live.
    sources.selectedRecordingID = selected ? std::optional(selected->id) : std::nullopt;
    sources.isLiveInterpreting = viewModel.isLiveInterpreting();
    sources.blocks = viewModel.captionBlocks();
    sources.captionTextSize = viewModel.settings().captionTextSize;
    sources.showFurigana = viewModel.settings().showFurigana;
    sources.playbackTime = viewModel.playbackTime();
    sources.playbackDuration = viewModel.playbackDuration();
    sources.isPlayingSelectedRecording = viewModel.isPlayingSelectedRecording();
    sources.hasAPIKey = viewModel.passes().hasAPIKey();
    sources.autoAssistSkippedSentenceIDs = viewModel.autoAssistSkippedSentenceIDs();
    sources.assistCaptionDispositions = recording.assistCaptionDispositions;
    return sources;
}

CaptionStreamOperations CaptionStreamOperations::of(TranslatorViewModel& viewModel, WindowState& windowState)
{
    // The callbacks hold references, so the view model and the window state must outlive these
    // operations and any inputs built from them.
    CaptionStreamOperations operations;
    operations.seekPlayback = [&viewModel](double fraction) { viewModel.seekPlayback(fraction); };
    operations.startOrResumePlayback = [&viewModel] { viewModel.startOrResumePlayback(); };
    operations.isPlaying = [&viewModel] { return viewModel.isPlayingSelectedRecording(); };
    operations.assistDisposition = [&viewModel](const std::vector<SentenceID>& ids) {
        return viewModel.assistDisposition(ids);
    };
    operations.setAssistDisposition = [&viewModel](const std::vector<SentenceID>& ids,
                                                   AssistCaptionDisposition disposition) {
        viewModel.setAssistDisposition(disposition, ids);
    };
    operations.assistFromCaption = [&viewModel](SentenceID id, bool continuingMyThought) {
        viewModel.assistFromCaption(id, continuingMyThought);
    };
    operations.releaseAnswerFocus = [&windowState] {
        windowState.setFocusedAnswerRoundID(std::nullopt);
        // A fresh id differs from the previous request, so two requests in a row can be told
        // apart.
        windowState.setAnswerScrollRequest(QUuid::createUuid());
    };
    return operations;
}

bool captionStreamIsLive(const CaptionStreamSources& sources)
{
    // A running session is not enough: the stream's recording must also be the selected one.
    return sources.isLiveInterpreting && sources.selectedRecordingID == sources.recordingID;
}

bool captionStreamOffersAssist(const CaptionStreamSources& sources)
{
    // An assist recording offers answers when nothing is live, or when it is itself the live one;
    // during a live session on a different selection it does not.
    return sources.mode == SessionLabel::assist && (!sources.isLiveInterpreting || captionStreamIsLive(sources));
}

CaptionStreamInputs captionStreamInputs(const CaptionStreamSources& sources, const CaptionStreamOperations& operations)
{
    CaptionStreamInputs inputs;
    inputs.blocks = sources.blocks;
    inputs.isLive = captionStreamIsLive(sources);
    inputs.textScale = DetailLayout::captionTextScale(sources.captionTextSize);
    inputs.reservesFurigana = sources.showFurigana;
    // -1 stands for no playback position: stopped at 0 gives -1, playing at 0 gives 0, and paused
    // at 12.5 keeps 12.5.
    inputs.playbackTime =
        sources.isPlayingSelectedRecording || sources.playbackTime > 0 ? sources.playbackTime : -1;
    inputs.playbackDuration = sources.playbackDuration;
    inputs.isPlaying = sources.isPlayingSelectedRecording;

    // Both seeking and starting are required here; isPlaying may be empty, and the value in the
    // snapshot then takes its place.
    if (!inputs.isLive && sources.hasAudio && operations.seekPlayback && operations.startOrResumePlayback) {
        inputs.onPlayFromSentence = [seek = operations.seekPlayback, start = operations.startOrResumePlayback,
                                     isPlaying = operations.isPlaying,
                                     playing = sources.isPlayingSelectedRecording](int index, int count) {
            // Guards the division below against a count of zero.
            if (count < 1) {
                return;
            }
            // The position is estimated from the sentence's place, not its time: index 3 of 12
            // seeks to 0.25. Seeking comes before starting, so that playback begins there.
            seek(double(index) / double(count));
            // Asked at the moment of use, because playback may have started or stopped since the
            // snapshot was taken.
            const bool already = isPlaying ? isPlaying() : playing;
            if (!already) {
                start();
            }
        };
    }

    if (captionStreamOffersAssist(sources)) {
        inputs.assistDisposition = operations.assistDisposition;
        inputs.onSetAssistDisposition = operations.setAssistDisposition;
        inputs.wasAutoAssistSkipped = [skipped = sources.autoAssistSkippedSentenceIDs](
                                          const CaptionStreamInputs::SentenceIDs& ids) {
            // The last sentence decides for the whole group: A and B count as skipped when B is in
            // the set, whatever A is. The empty check must come first, as back() needs an element.
            return !ids.empty() && skipped.contains(ids.back());
        };
        // Without a key the marks above still work; only asking for an answer is left out.
        if (sources.hasAPIKey && operations.assistFromCaption) {
            inputs.onAssistFromCaption = [release = operations.releaseAnswerFocus,
                                          ask = operations.assistFromCaption](SentenceID id, bool continuing) {
                if (release) {
                    release();
                }
                ask(id, continuing);
            };
        }
    }
    inputs.replaySnapshot = false;
    inputs.bottomAnchor = QStringLiteral("caption-bottom-anchor");
    return inputs;
}

} // namespace aurelin
