#pragma once

#include "audio/capture/readiness.h"
#include "base/enum_raw.h"

#include <QString>

#include <map>
#include <optional>

namespace aurelin {

// The rules of the first-run and re-check sheet as pure functions of what the sheet holds: the
// page order, what the footer's buttons read and whether the primary one may be pressed, which
// input the permissions page asks about and where a re-check starts.
class OnboardingFlow {
public:
    OnboardingFlow() = delete;

    // The pages in their order; account, permissions and material are counted by the dots.
    enum class Page { welcome = 0, account = 1, permissions = 2, material = 3, done = 4 };
    // Where the user stands in making the computer's sound capturable. Nothing needs a restart
    // here: a sink that becomes monitorable is heard by the running process at once.
    enum class ScreenGrantStage { none, needsSettings, stillMissing };
    // What the last refresh found per step; a missing entry counts as not satisfied.
    using States = std::map<Readiness::Step, Readiness::State>;

    [[nodiscard]] static Page next(Page page);
    [[nodiscard]] static Page previous(Page page);
    [[nodiscard]] static bool isCountedByDots(Page page);

    [[nodiscard]] static bool isSatisfied(const States& states, Readiness::Step step);
    // The number of satisfied entries among microphone and systemAudio.
    [[nodiscard]] static int satisfiedInputs(const States& states);

    // True on every page but account, which needs a key or a draft that is not blank.
    [[nodiscard]] static bool primaryActionIsAvailable(Page page, bool hasKey, const QString& keyDraft);
    // The first of microphone and systemAudio that is not satisfied; none when both are.
    [[nodiscard]] static std::optional<Readiness::Step> pendingPermission(const States& states);
    // background: the reference-material text of the library (trimmed here).
    [[nodiscard]] static Page firstUnfinishedPage(const States& states, const QString& background);
    // None when the footer has no skip button.
    [[nodiscard]] static std::optional<QString> skipLabel(Page page, const States& states, ScreenGrantStage stage,
                                                          bool isRecheck, const QString& background);
    [[nodiscard]] static QString primaryLabel(Page page, const States& states, ScreenGrantStage stage);
};

template <> struct EnumRaw<OnboardingFlow::Page> {
    static constexpr std::array raw{"welcome", "account", "permissions", "material", "done"};
};
template <> struct EnumRaw<OnboardingFlow::ScreenGrantStage> {
    static constexpr std::array raw{"none", "needsSettings", "stillMissing"};
};

} // namespace aurelin
