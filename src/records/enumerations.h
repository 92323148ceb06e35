#pragma once

// The small closed vocabularies shared by the recordings index, the transcript files, the
// settings and the live pipeline. Each is stored as its raw value, which equals the case name.

#include "base/enum_raw.h"

#include <QString>

#include <optional>

namespace aurelin {

enum class CaptureChannel { system, microphone };
enum class AudioCaptureMode { mixed, systemAudio, microphone };
enum class RecognitionLanguage { auto_, chinese, japanese };
enum class TargetLanguage { simplifiedChinese, japanese };
enum class Perspective { solo, shared };
enum class CaptionTextSize { small, medium, large };
enum class LiveInterpretationEngine { realtimeTranslation, chunkedFallback };
enum class AppMode { interpret, record, assist, coach };
enum class ConversationScene { general, assist, coach };
enum class SessionLabel { interpret, record, assist, coach };
enum class RecordingKind { manual, live };
enum class RecordingStatus { ready, recording, transcribing, translating, complete, failed };
enum class RecordingFeedback { none, good, bad };
enum class AssistCaptionDisposition { automatic, mine, theirs, blocked };

// Only an argument of appMode(); never stored.
enum class SessionMode { conversation, recording };

template <> struct EnumRaw<CaptureChannel> { static constexpr std::array raw{"system", "microphone"}; };
template <> struct EnumRaw<AudioCaptureMode> { static constexpr std::array raw{"mixed", "systemAudio", "microphone"}; };
template <> struct EnumRaw<RecognitionLanguage> { static constexpr std::array raw{"auto", "chinese", "japanese"}; };
template <> struct EnumRaw<TargetLanguage> { static constexpr std::array raw{"simplifiedChinese", "japanese"}; };
template <> struct EnumRaw<Perspective> { static constexpr std::array raw{"solo", "shared"}; };
template <> struct EnumRaw<CaptionTextSize> { static constexpr std::array raw{"small", "medium", "large"}; };
template <> struct EnumRaw<LiveInterpretationEngine> {
    static constexpr std::array raw{"realtimeTranslation", "chunkedFallback"};
};
template <> struct EnumRaw<AppMode> { static constexpr std::array raw{"interpret", "record", "assist", "coach"}; };
template <> struct EnumRaw<ConversationScene> { static constexpr std::array raw{"general", "assist", "coach"}; };
template <> struct EnumRaw<SessionLabel> { static constexpr std::array raw{"interpret", "record", "assist", "coach"}; };
template <> struct EnumRaw<RecordingKind> { static constexpr std::array raw{"manual", "live"}; };
template <> struct EnumRaw<RecordingStatus> {
    static constexpr std::array raw{"ready", "recording", "transcribing", "translating", "complete", "failed"};
};
template <> struct EnumRaw<RecordingFeedback> { static constexpr std::array raw{"none", "good", "bad"}; };
template <> struct EnumRaw<AssistCaptionDisposition> {
    static constexpr std::array raw{"automatic", "mine", "theirs", "blocked"};
};

// Texts of the settings and pre-start sheets.
[[nodiscard]] QString title(RecognitionLanguage language);
[[nodiscard]] QString detail(RecognitionLanguage language);
[[nodiscard]] QString title(Perspective perspective);
[[nodiscard]] QString detail(Perspective perspective);
// "电脑声音 + 麦克风", "电脑声音", "麦克风".
[[nodiscard]] QString title(AudioCaptureMode mode);
// "实时同传", "兼容切片".
[[nodiscard]] QString title(LiveInterpretationEngine engine);

// The short word recording titles begin with: "同传", "录音", "助答", "陪练".
[[nodiscard]] QString modeWord(SessionLabel label);
// The word with its measure, as status lines and placeholders name one: "这场同传", "这段录音".
[[nodiscard]] QString thisSessionWord(SessionLabel label);
// The short label of a mode, the same words: the mode picker and the empty lists name it.
[[nodiscard]] QString label(AppMode mode);
// The session label of the same position as mode (the cases match one to one).
[[nodiscard]] SessionLabel sessionLabel(AppMode mode);

// The mode a session runs in: a plain recording is always `record`; a conversation follows the scene.
[[nodiscard]] AppMode appMode(SessionMode sessionMode, ConversationScene scene);
// The conversation scene of a mode; `record` has none.
[[nodiscard]] std::optional<ConversationScene> scene(AppMode mode);

} // namespace aurelin
