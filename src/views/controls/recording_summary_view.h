#pragma once

#include "records/session_summary.h"
#include "views/design/skin_scope.h"

#include <functional>

class QLabel;
class QScrollArea;
class QToolButton;

namespace aurelin {

// A model-written summary as a card: a header with the copy action, the overview, and a
// collapsible list of topics with their points followed by the to-do items, scrolling within
// at most 200 pixels. Read-only; it calls nothing but onCopy.
class RecordingSummaryView : public SkinnedWidget {
    Q_OBJECT

public:
    // onCopy: what the copy button does; without one the copy label is drawn but not pressable.
    explicit RecordingSummaryView(const SessionSummary& summary, std::function<void()> onCopy = {},
                                  QWidget* parent = nullptr);

    // The line shown for one point or action.
    [[nodiscard]] static QString bulletLine(const QString& item);

    // The "要点与待办" group: collapsed at first, opened and closed by its disclosure button.
    [[nodiscard]] bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    [[nodiscard]] QToolButton& disclosure() const { return *disclosure_; }
    [[nodiscard]] QScrollArea& detailsArea() const { return *details_; }
    // Nothing when the overview is empty.
    [[nodiscard]] QLabel* overviewLabel() const { return overview_; }
    // The copy control: a button with onCopy, else a label.
    [[nodiscard]] QWidget& copyControl() const { return *copy_; }

    static constexpr int detailsMaximumHeight = 200;
    static constexpr double cornerRadius = 10;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Details;

    void restyle();

    std::function<void()> onCopy_;
    QLabel* overview_ = nullptr;
    QToolButton* disclosure_ = nullptr;
    QScrollArea* details_ = nullptr;
    QWidget* copy_ = nullptr;
    QLabel* headerIcon_ = nullptr;
    QLabel* copyIcon_ = nullptr;
    QLabel* copyText_ = nullptr;
    bool expanded_ = false;
};

} // namespace aurelin
