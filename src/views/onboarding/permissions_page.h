#pragma once

#include "views/onboarding/onboarding_flow.h"
#include "views/onboarding/onboarding_pages.h"

#include <QString>

#include <optional>

class QWidget;

namespace aurelin {

// The permissions page: one block that tells what the next input needs, or that both work.
// It only shows the state; every action is a button of the sheet's footer.
class PermissionsPage {
public:
    PermissionsPage() = delete;

    enum class Tint { accent, warning, positive };

    // The block for a state, with the row of its table it comes from (1, 3, 4, 5, 6 or 7).
    struct Block {
        int row = 0;
        QString symbol;
        Tint tint = Tint::accent;
        QString title;
        QString reason;
        bool showsCounter = false;

        friend bool operator==(const Block&, const Block&) = default;
    };

    [[nodiscard]] static Block block(const OnboardingFlow::States& states, OnboardingFlow::ScreenGrantStage stage);
    // "n / 2": how many of the two inputs are satisfied.
    [[nodiscard]] static QString counter(const OnboardingFlow::States& states);

    // A stretch, the block with its counter where it has one, a notice (which settings program
    // to install) when there is one, a stretch.
    [[nodiscard]] static QWidget* build(const OnboardingFlow::States& states, OnboardingFlow::ScreenGrantStage stage,
                                        const OnboardingStyle& style, const std::optional<QString>& notice = std::nullopt);
    // A disc (78, the tint at 13 %, the symbol at 30) over the title (23 semibold) and the reason
    // (callout, secondary), at most 420 wide, all centred.
    [[nodiscard]] static QWidget* focal(const QString& symbol, const QColor& tint, const QString& title,
                                        const QString& reason, const OnboardingStyle& style);
};

} // namespace aurelin
