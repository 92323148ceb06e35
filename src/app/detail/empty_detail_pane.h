#pragma once

#include "app/detail/empty_pane_rules.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace aurelin {

class FilledActionButton;
class SpacedText;
class TranslatorViewModel;
class WindowState;

// What the work layout shows with nothing selected: the current mode's face, the button that
// starts or stops a session and, without an OpenAI key, a hint that leads to the settings.
class EmptyDetailPane : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> startSession;
        // Whether the settings sheet can be shown (its button appears only then).
        std::function<bool()> settingsAvailable;
        // The mode is assist (the scene decides, not only the mode).
        std::function<bool()> isAssisting;
    };

    EmptyDetailPane(TranslatorViewModel& viewModel, WindowState& windowState, Actions actions,
                    QWidget* parent = nullptr);

    // Reads the view model again.
    void refresh();

    [[nodiscard]] EmptyPaneFlags flags() const;
    [[nodiscard]] FilledActionButton& startButton() const { return *start_; }
    [[nodiscard]] QLabel& title() const { return *title_; }
    [[nodiscard]] SpacedText& blurb() const { return *blurb_; }
    [[nodiscard]] QLabel& hint() const { return *hint_; }
    [[nodiscard]] QPushButton& settingsButton() const { return *settings_; }
    [[nodiscard]] QWidget& hintColumn() const { return *hintColumn_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    void rebuildBlurb(const QString& text);

    TranslatorViewModel& viewModel_;
    WindowState& windowState_;
    Actions actions_;
    QVBoxLayout* column_ = nullptr;
    QLabel* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    QVBoxLayout* textColumn_ = nullptr;
    SpacedText* blurb_ = nullptr;
    FilledActionButton* start_ = nullptr;
    QWidget* hintColumn_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* settings_ = nullptr;
    std::optional<EmptyPaneStart> shownStart_;
    QString shownSymbol_;
};

} // namespace aurelin
