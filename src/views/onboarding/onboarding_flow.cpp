#include "views/onboarding/onboarding_flow.h"

#include "base/text.h"

namespace aurelin {

using Step = Readiness::Step;
using State = Readiness::State;

OnboardingFlow::Page OnboardingFlow::next(Page page)
{
    return page == Page::done ? Page::done : Page(int(page) + 1);
}

OnboardingFlow::Page OnboardingFlow::previous(Page page)
{
    return page == Page::welcome ? Page::welcome : Page(int(page) - 1);
}

bool OnboardingFlow::isCountedByDots(Page page)
{
    return page == Page::account || page == Page::permissions || page == Page::material;
}

bool OnboardingFlow::isSatisfied(const States& states, Step step)
{
    const auto found = states.find(step);
    return found != states.end() && found->second == State::satisfied;
}

int OnboardingFlow::satisfiedInputs(const States& states)
{
    return int(isSatisfied(states, Step::microphone)) + int(isSatisfied(states, Step::systemAudio));
}

bool OnboardingFlow::primaryActionIsAvailable(Page page, bool hasKey, const QString& keyDraft)
{
    if (page != Page::account) {
        return true;
    }
    return hasKey || !text::isBlank(keyDraft);
}

std::optional<Step> OnboardingFlow::pendingPermission(const States& states)
{
    for (const Step step : {Step::microphone, Step::systemAudio}) {
        if (!isSatisfied(states, step)) {
            return step;
        }
    }
    return std::nullopt;
}

OnboardingFlow::Page OnboardingFlow::firstUnfinishedPage(const States& states, const QString& background)
{
    if (!isSatisfied(states, Step::apiKey)) {
        return Page::account;
    }
    if (pendingPermission(states)) {
        return Page::permissions;
    }
    return text::isBlank(background) ? Page::material : Page::done;
}

std::optional<QString> OnboardingFlow::skipLabel(Page page, const States& states, ScreenGrantStage stage,
                                                 bool isRecheck, const QString& background)
{
    const QString later = QStringLiteral("稍后再说");
    switch (page) {
    case Page::welcome:
    case Page::done:
        return std::nullopt;
    case Page::account:
        return isRecheck ? std::optional(later) : std::nullopt;
    case Page::permissions:
        return pendingPermission(states) || stage != ScreenGrantStage::none ? std::optional(later) : std::nullopt;
    case Page::material:
        return text::isBlank(background) ? std::optional(QStringLiteral("暂时不用")) : std::nullopt;
    }
    return std::nullopt;
}

QString OnboardingFlow::primaryLabel(Page page, const States& states, ScreenGrantStage stage)
{
    switch (page) {
    case Page::welcome:
        return QStringLiteral("开始设置");
    case Page::account:
        return isSatisfied(states, Step::apiKey) ? QStringLiteral("继续") : QStringLiteral("保存并继续");
    case Page::permissions: {
        switch (stage) {
        case ScreenGrantStage::stillMissing:
            return QStringLiteral("再打开一次声音设置");
        case ScreenGrantStage::needsSettings:
            return QStringLiteral("我已设好，重新检查");
        case ScreenGrantStage::none:
            break;
        }
        const std::optional<Step> pending = pendingPermission(states);
        if (!pending) {
            return QStringLiteral("继续");
        }
        const auto found = states.find(*pending);
        if (found != states.end() && found->second == State::denied) {
            return QStringLiteral("打开声音设置");
        }
        return QStringLiteral("允许");
    }
    case Page::material:
        return QStringLiteral("继续");
    case Page::done:
        return QStringLiteral("开始使用");
    }
    return {};
}

} // namespace aurelin
