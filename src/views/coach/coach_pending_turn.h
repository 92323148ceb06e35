#pragma once

#include "views/coach/coach_cards_rules.h"
#include "views/design/skin_scope.h"

#include <functional>

class QHBoxLayout;
class QLabel;
class QShortcut;

namespace aurelin {

class BusySpinner;
class FilledActionButton;
class SymbolView;

// The learner's turn that is not a card yet: still being collected (with the button that asks
// the teacher at once, also on Return), or sent and waiting for the teacher. Updated in place.
class CoachPendingTurn : public SkinnedWidget {
    Q_OBJECT

public:
    explicit CoachPendingTurn(QWidget* parent = nullptr);

    // isClosing and onSend count only while collecting (thinking false).
    void setTurn(const QString& text, bool thinking, bool isClosing, std::function<void()> onSend);

    [[nodiscard]] bool thinking() const { return thinking_; }
    [[nodiscard]] coach_cards::PendingControl control() const { return control_; }
    [[nodiscard]] QLabel& text() const { return *text_; }
    // The thinking form's parts.
    [[nodiscard]] QWidget& thinkingCaption() const { return *thinkingCaption_; }
    [[nodiscard]] QWidget& thinkingRow() const { return *thinkingRow_; }
    // The collecting form's header and its trailing parts.
    [[nodiscard]] QWidget& collectingHeader() const { return *collectingHeader_; }
    [[nodiscard]] QWidget& closingRow() const { return *closingRow_; }
    [[nodiscard]] FilledActionButton& sendButton() const { return *send_; }
    // The Return key's shortcut, while it exists.
    [[nodiscard]] QShortcut* returnShortcut() const { return returnShortcut_; }

    static constexpr double radius = 10;
    static constexpr int inset = 12;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The Return shortcut exists only while the send button is shown and no text input has the
    // focus (a text field keeps its own Return).
    void updateShortcut();

    bool thinking_ = false;
    coach_cards::PendingControl control_ = coach_cards::PendingControl::none;
    std::function<void()> onSend_;
    QWidget* thinkingCaption_ = nullptr;
    QWidget* collectingHeader_ = nullptr;
    QLabel* text_ = nullptr;
    QWidget* thinkingRow_ = nullptr;
    QWidget* closingRow_ = nullptr;
    FilledActionButton* send_ = nullptr;
    QShortcut* returnShortcut_ = nullptr;
};

} // namespace aurelin
