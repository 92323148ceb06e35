#pragma once

#include "records/coach_review.h"

#include <QString>
#include <QUuid>
#include <QWidget>

#include <optional>
#include <vector>

class QVBoxLayout;

namespace aurelin {

class CoachCard;
class CoachPendingTurn;

// The coach column of a stored practice at one moment of its replay: the last two cards, then
// the turn waiting for the teacher and the turn being collected, pinned to the top-leading
// corner; no scrolling, no placeholder, no bar, no actions.
class CoachReplayCardsView : public QWidget {
    Q_OBJECT

public:
    struct Fields {
        std::vector<CoachReview> cards;
        std::optional<QString> inProgress;
        std::optional<QString> asking;
        std::optional<QUuid> speakingCardID;
    };

    explicit CoachReplayCardsView(QWidget* parent = nullptr);

    void setFields(const Fields& fields);

    [[nodiscard]] const std::vector<CoachCard*>& cards() const { return cardWidgets_; }
    [[nodiscard]] CoachPendingTurn& askingTurn() const { return *askingTurn_; }
    [[nodiscard]] CoachPendingTurn& collectingTurn() const { return *collectingTurn_; }
    // The items that are shown, top to bottom.
    [[nodiscard]] std::vector<QWidget*> items() const;

private:
    std::vector<CoachReview> shownCards_;
    std::vector<CoachCard*> cardWidgets_;
    QVBoxLayout* column_ = nullptr;
    CoachPendingTurn* askingTurn_ = nullptr;
    CoachPendingTurn* collectingTurn_ = nullptr;
};

} // namespace aurelin
