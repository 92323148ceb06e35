/*
 * Stores the fallback policy as text in the user defaults and gives its display name; loading
 * tests for a single literal, so unknown text leaves the fallback on.
 */
#include "clients/local/local_asr_policy.h"

#include "base/user_defaults.h"

namespace aurelin {

LocalASRPolicy loadLocalASRPolicy(const UserDefaults& from)
{
    return from.string(localASRPolicyKey.toString()) == QStringLiteral("disabled") ? LocalASRPolicy::disabled
                                                                                     : LocalASRPolicy::onCloudFailure;
}

void saveLocalASRPolicy(LocalASRPolicy policy, UserDefaults& to)
{
    // toRaw has to give exactly "disabled" for that policy, or a saved choice would load back as
    // onCloudFailure.
    to.setString(localASRPolicyKey.toString(), toRaw(policy));
}

QString title(LocalASRPolicy policy)
{
    switch (policy) {
    case LocalASRPolicy::disabled: return QStringLiteral("关闭");
    case LocalASRPolicy::onCloudFailure: return QStringLiteral("云端失败时尝试");
    }
    return {};
}

} // namespace aurelin
