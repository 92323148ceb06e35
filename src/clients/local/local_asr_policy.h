#pragma once

#include "records/model_choice.h"

#include <QString>

namespace aurelin {

class UserDefaults;

// The user's choice whether file transcription falls back to the local server, kept in the
// user defaults under "local_asr_policy" as its raw value.
inline constexpr QStringView localASRPolicyKey = u"local_asr_policy";

// Exactly "disabled" is `disabled`; nothing stored, "onCloudFailure" or any other text is
// `onCloudFailure`.
[[nodiscard]] LocalASRPolicy loadLocalASRPolicy(const UserDefaults& from);
void saveLocalASRPolicy(LocalASRPolicy policy, UserDefaults& to);

// The settings sheet's name of a policy: "关闭", "云端失败时尝试".
[[nodiscard]] QString title(LocalASRPolicy policy);

} // namespace aurelin
