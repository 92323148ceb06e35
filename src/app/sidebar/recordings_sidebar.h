#pragma once

#include "app/sidebar/date_sections.h"

#include <QWidget>

class QLineEdit;
class QListView;
class QStackedWidget;
class QToolButton;

namespace aurelin {

class EmptyState;
class RecordingsListModel;
class TranslatorViewModel;
class WindowState;

// The left column of the main window: the section header "记录", the search field (from 8
// recordings on), and the current mode's recordings by date section, or an empty state.
class RecordingsSidebar : public QWidget {
    Q_OBJECT

public:
    RecordingsSidebar(TranslatorViewModel& viewModel, WindowState& windowState, CalendarRules calendar,
                      QWidget* parent = nullptr);
    ~RecordingsSidebar() override;

    [[nodiscard]] RecordingsListModel& listModel() const { return *model_; }
    [[nodiscard]] QLineEdit& searchField() const { return *searchField_; }
    [[nodiscard]] QWidget& searchRow() const { return *searchRow_; }
    [[nodiscard]] QToolButton& clearButton() const { return *clearButton_; }
    [[nodiscard]] QListView& listView() const { return *list_; }
    [[nodiscard]] EmptyState& emptyState() const { return *emptyState_; }
    // Whether the empty state shows instead of the list.
    [[nodiscard]] bool showsEmptyState() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class RowDelegate;

    void refresh();
    void restyle();

    TranslatorViewModel& viewModel_;
    WindowState& windowState_;
    RecordingsListModel* model_ = nullptr;
    QWidget* searchRow_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QToolButton* clearButton_ = nullptr;
    QWidget* searchIcon_ = nullptr;
    QWidget* header_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QListView* list_ = nullptr;
    EmptyState* emptyState_ = nullptr;
};

} // namespace aurelin
