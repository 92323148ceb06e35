#pragma once

#include "views/coach/coach_cards_inputs.h"
#include "views/coach/coach_cards_rules.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QVariantAnimation;

namespace aurelin {

class CoachCard;
class CoachPendingTurn;
class FilledActionButton;
class HairlineRule;
class SymbolView;

// The coach layout's work column: the practice's cards, oldest first, then the turn waiting for
// the teacher and the turn still being collected, following the newest item; a placeholder when
// there is nothing to show; under it, while a practice runs, the talk bar or the listening bar.
// It keeps nothing but its widgets and acts only through the actions it is given. Updates are
// incremental: a card's widget is replaced only when the card changes, and the pending turns are
// updated in place.
class CoachCardsView : public QWidget {
    Q_OBJECT

public:
    using Fields = CoachCardsInputs;

    explicit CoachCardsView(QWidget* parent = nullptr);

    void setFields(const Fields& fields);

    // The anchors of the two pending turns.
    static inline const QString askingID = QStringLiteral("coach-asking-turn");
    static inline const QString pendingID = QStringLiteral("coach-pending-turn");

    [[nodiscard]] bool showsStream() const;
    [[nodiscard]] QScrollArea& scrollArea() const { return *scroll_; }
    [[nodiscard]] const std::vector<CoachCard*>& cards() const { return cardWidgets_; }
    [[nodiscard]] CoachPendingTurn& askingTurn() const { return *askingTurn_; }
    [[nodiscard]] CoachPendingTurn& collectingTurn() const { return *collectingTurn_; }
    // The stream's items that are shown, top to bottom.
    [[nodiscard]] std::vector<QWidget*> streamItems() const;

    [[nodiscard]] SymbolView& placeholderSymbol() const { return *placeholderSymbol_; }
    [[nodiscard]] QLabel& placeholderTitle() const { return *placeholderTitle_; }
    [[nodiscard]] QLabel& placeholderText() const { return *placeholderText_; }

    [[nodiscard]] coach_cards::Bar bar() const { return bar_; }
    [[nodiscard]] HairlineRule& divider() const { return *divider_; }
    [[nodiscard]] QWidget& talkBar() const { return *talkBar_; }
    [[nodiscard]] FilledActionButton* talkButton() const { return talkButton_; }
    [[nodiscard]] const coach_cards::TalkButton& talkButtonLook() const { return talkLook_; }
    [[nodiscard]] QLabel& talkHint() const { return *talkHint_; }
    [[nodiscard]] QWidget& listeningBar() const { return *listeningBar_; }
    [[nodiscard]] QLabel& listeningLabel() const { return *listeningLabel_; }

    // The last scroll to the newest item: its target and the value the scroll bar ends at (the
    // animation only draws the way there).
    [[nodiscard]] QWidget* scrollTarget() const { return scrollTarget_; }
    [[nodiscard]] int scrollEndValue() const { return scrollEndValue_; }
    // How many scrolls to the newest item have started.
    [[nodiscard]] int scrollCount() const { return scrollCount_; }

private:
    QWidget* buildPlaceholder();
    QWidget* buildTalkBar();
    QWidget* buildListeningBar();
    void updateCards(const Fields& fields);
    void updateBar(const Fields& fields);
    void scrollTo(QWidget* target);

    Fields fields_;
    bool shown_ = false; // whether a value has been shown: the first showing follows nothing
    coach_cards::Followed followed_;
    std::vector<CoachReview> shownCards_;
    std::vector<CoachCard*> cardWidgets_;
    std::optional<QUuid> speakingCardID_;
    bool hasReplay_ = false;

    QStackedWidget* content_ = nullptr;
    QWidget* placeholder_ = nullptr;
    SymbolView* placeholderSymbol_ = nullptr;
    QLabel* placeholderTitle_ = nullptr;
    QLabel* placeholderText_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* column_ = nullptr;
    QVBoxLayout* columnLayout_ = nullptr;
    CoachPendingTurn* askingTurn_ = nullptr;
    CoachPendingTurn* collectingTurn_ = nullptr;

    coach_cards::Bar bar_ = coach_cards::Bar::none;
    HairlineRule* divider_ = nullptr;
    QWidget* talkBar_ = nullptr;
    QVBoxLayout* talkLayout_ = nullptr;
    FilledActionButton* talkButton_ = nullptr;
    coach_cards::TalkButton talkLook_;
    QLabel* talkHint_ = nullptr;
    QWidget* listeningBar_ = nullptr;
    QLabel* listeningLabel_ = nullptr;

    QPointer<QWidget> scrollTarget_;
    int scrollEndValue_ = 0;
    int scrollCount_ = 0;
    QVariantAnimation* scrollAnimation_ = nullptr;
};

} // namespace aurelin
