#pragma once

#include "records/coach_review.h"
#include "views/coach/coach_cards_rules.h"
#include "views/design/skin_scope.h"

#include <functional>

class QHBoxLayout;
class QLabel;

namespace aurelin {

class FuriganaText;
class SymbolButton;
class SymbolView;

// One teacher card: what was heard, then the teacher's answer with its readings drawn over the
// kanji, under a header whose trailing control replays the answer or shows that it is being
// spoken. It acts only through the replay action it is given.
class CoachCard : public SkinnedWidget {
    Q_OBJECT

public:
    // onReplay: speaks this card's answer again; none leaves the replay button out.
    CoachCard(const CoachReview& card, bool isSpeaking, std::function<void()> onReplay, QWidget* parent = nullptr);

    // Updates the trailing control in place; the texts stay as they are.
    void setSpeaking(bool isSpeaking, std::function<void()> onReplay);

    [[nodiscard]] const CoachReview& card() const { return card_; }
    [[nodiscard]] const coach_cards::CardControl& control() const { return control_; }
    [[nodiscard]] QLabel& heardCaption() const { return *heardCaption_; }
    [[nodiscard]] QLabel& heard() const { return *heard_; }
    [[nodiscard]] QLabel& teacherCaption() const { return *teacherCaption_; }
    [[nodiscard]] FuriganaText& answer() const { return *answer_; }
    // The trailing control, when it is a button or an indicator.
    [[nodiscard]] SymbolButton* replayButton() const { return replayButton_; }
    [[nodiscard]] SymbolView* speakingIndicator() const { return speakingIndicator_; }

    static constexpr double radius = 10;
    static constexpr int inset = 12;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showControl(coach_cards::CardControl control);

    CoachReview card_;
    std::function<void()> onReplay_;
    coach_cards::CardControl control_;
    QLabel* heardCaption_ = nullptr;
    QLabel* heard_ = nullptr;
    QLabel* teacherCaption_ = nullptr;
    QHBoxLayout* header_ = nullptr;
    SymbolButton* replayButton_ = nullptr;
    SymbolView* speakingIndicator_ = nullptr;
    FuriganaText* answer_ = nullptr;
};

} // namespace aurelin
