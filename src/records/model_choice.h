#pragma once

// Enumerations of the model service clients that the settings value holds.

#include "base/enum_raw.h"

namespace aurelin {

// The jobs a model is chosen for.
enum class ModelJob { realtimeTranslate, realtimeTranscribe, fileTranscribe, fastText, strongText, coachAnswer, speech };

// Whether file transcription falls back to the local server when the cloud fails.
enum class LocalASRPolicy { disabled, onCloudFailure };

// Who speaks the teacher voice.
enum class SpeechVendor { google, openAI };

template <> struct EnumRaw<ModelJob> {
    static constexpr std::array raw{"realtimeTranslate", "realtimeTranscribe", "fileTranscribe", "fastText",
                                    "strongText", "coachAnswer", "speech"};
};
template <> struct EnumRaw<LocalASRPolicy> { static constexpr std::array raw{"disabled", "onCloudFailure"}; };
template <> struct EnumRaw<SpeechVendor> { static constexpr std::array raw{"google", "openAI"}; };

} // namespace aurelin
