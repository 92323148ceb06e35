#pragma once

#include "records/debug_event.h"
#include "views/design/palette.h"
#include "views/design/skin_scope.h"

class QLabel;
class QToolButton;

namespace aurelin {

// The card of one debug event: a bar in the level's colour down its left edge, the time, the
// category and copy buttons on the head line, then the title, the code and the details.
class DebugEventRow : public SkinnedWidget {
    Q_OBJECT

public:
    explicit DebugEventRow(DebugEvent event, QWidget* parent = nullptr);

    [[nodiscard]] const DebugEvent& event() const { return event_; }

    // info accent, success positive, warning warning, error negative.
    [[nodiscard]] static QColor levelColor(DebugEvent::Level level, const Palette& palette);

    [[nodiscard]] QLabel& timeLabel() const { return *time_; }
    [[nodiscard]] QLabel& categoryLabel() const { return *category_; }
    [[nodiscard]] QLabel& titleLabel() const { return *title_; }
    // Only for an event with a code.
    [[nodiscard]] QToolButton* copyCodeButton() const { return copyCode_; }
    [[nodiscard]] QLabel* codeLabel() const { return code_; }
    // Only for an event with details.
    [[nodiscard]] QLabel* detailsLabel() const { return details_; }
    [[nodiscard]] QToolButton& copyButton() const { return *copy_; }

    static constexpr double cornerRadius = 7;
    static constexpr int barWidth = 3;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class DetailsBlock;

    void restyle();

    DebugEvent event_;
    QLabel* time_ = nullptr;
    QLabel* category_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* code_ = nullptr;
    QLabel* details_ = nullptr;
    QToolButton* copyCode_ = nullptr;
    QToolButton* copy_ = nullptr;
};

} // namespace aurelin
