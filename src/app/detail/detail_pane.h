#pragma once

#include "app/detail/coach_stream_inputs.h"
#include "app/detail/empty_detail_pane.h"
#include "app/detail/recording_exports.h"
#include "records/recording_entry.h"

#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;

namespace aurelin {

class ControlDeck;
class PanelDragHandle;
class SidePanelCard;
class TranslatorViewModel;
class WindowState;

// The right-hand column of the window. It measures itself on every resize, tells the window
// whether a side panel fits, and lays out either the coach layout (card stream and coach panel)
// or the work layout (the selected recording's work column, or the empty pane, with the
// reference panel beside it). The views of other parts of the window enter through factories;
// a slot without one stays empty.
class DetailPane : public QWidget {
    Q_OBJECT

public:
    struct Factories {
        // The reference panel's content, with the caption text scale.
        std::function<QWidget*(QWidget* parent, double textScale)> prompterPanel;
        // The transcript area of a recording.
        std::function<QWidget*(QWidget* parent, const RecordingEntry& recording)> transcriptArea;
        // The answer band, with the caption text scale; its focus binding, scroll request, pane
        // height and area width are in the window state.
        std::function<QWidget*(QWidget* parent, double textScale)> answerBand;
        // Hands the band the pane's height once it is built and whenever the pane resizes.
        std::function<void(QWidget* band, double paneHeight)> setAnswerBandPaneHeight;
        // Hands the band a new caption text scale; without it the band keeps the one it was
        // built with.
        std::function<void(QWidget* band, double textScale)> setAnswerBandTextScale;
        // The coach layout's card stream and its side panel. The stream gets its inputs through
        // setCoachCardsInputs once it is built and again whenever they change.
        std::function<QWidget*(QWidget* parent)> coachCards;
        std::function<void(QWidget* cards, const CoachCardsInputs& inputs)> setCoachCardsInputs;
        std::function<QWidget*(QWidget* parent)> coachPanel;
    };

    DetailPane(TranslatorViewModel& viewModel, WindowState& windowState, EmptyDetailPane::Actions emptyActions,
               std::function<FilePicker&()> picker, QWidget* parent = nullptr);
    ~DetailPane() override;

    // Replaces the factories and builds the layout again.
    void setFactories(Factories factories);

    // The layout shown now.
    enum class Layout { work, coach };
    [[nodiscard]] Layout layout() const { return layout_; }
    // The side panel (reference or coach), when shown, and its width.
    [[nodiscard]] SidePanelCard* sidePanel() const { return panel_; }
    [[nodiscard]] PanelDragHandle* dragHandle() const { return handle_; }
    [[nodiscard]] EmptyDetailPane* emptyPane() const { return empty_; }
    [[nodiscard]] ControlDeck* controlDeck() const { return deck_; }
    [[nodiscard]] QWidget* workColumn() const { return workColumn_; }
    // The answer-and-transcript area and its two slots.
    [[nodiscard]] QWidget* answerArea() const { return area_; }
    [[nodiscard]] QWidget* answerBand() const { return band_; }
    [[nodiscard]] QWidget* transcriptArea() const { return transcript_; }
    [[nodiscard]] QWidget* divider() const { return divider_; }
    [[nodiscard]] QWidget* coachCards() const { return cards_; }
    // The window title this pane asks for: none in the coach layout.
    [[nodiscard]] std::optional<QString> windowTitle() const;
    // The answer band's animation key as it stands.
    [[nodiscard]] std::optional<QUuid> answerBandKey() const;
    // The side panel's width as the layout wants it; the drawn width reaches it after the
    // width animation (visual only).
    [[nodiscard]] std::optional<double> targetPanelWidth() const { return targetPanel_; }
    [[nodiscard]] bool isAnimating() const;

    static constexpr int panelAnimationMs = 180;
    static constexpr int bandAnimationMs = 200;
    [[nodiscard]] RecordingExports& exports() { return exports_; }

signals:
    // The title changed (nothing: the application's own name).
    void windowTitleChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    // Rebuilds for another layout or recording; a change of the side panel, the caption size or
    // the band's side is applied to the children in place.
    void rebuildIfChanged();
    // Puts the answer band above or below the transcript.
    void placeBand(bool onTop);
    // Builds or removes the side panel of the layout shown.
    void buildPanel(bool shown, double textScale);
    void removePanel();
    void placeChildren();
    void layOut(std::optional<double> panelWidth);
    void animateBand();
    void feedBandPaneHeight();
    // Hands the card stream its inputs when what they are made of has changed.
    void feedCoachCards();
    void clear();
    [[nodiscard]] double textScale() const;

    TranslatorViewModel& viewModel_;
    WindowState& windowState_;
    EmptyDetailPane::Actions emptyActions_;
    RecordingExports exports_;
    Factories factories_;

    Layout layout_ = Layout::work;
    // What the children were built for; another layout or recording rebuilds them, the rest is
    // applied in place.
    struct BuiltFor {
        Layout layout = Layout::work;
        std::optional<QUuid> recordingID;
        bool panel = false;
        bool answerOnTop = false;
        double textScale = 1;
        friend bool operator==(const BuiltFor&, const BuiltFor&) = default;
    };
    std::optional<BuiltFor> builtFor_;
    std::optional<QString> title_;

    QWidget* main_ = nullptr;
    EmptyDetailPane* empty_ = nullptr;
    QWidget* workColumn_ = nullptr;
    ControlDeck* deck_ = nullptr;
    QWidget* divider_ = nullptr;
    QWidget* area_ = nullptr;
    QWidget* band_ = nullptr;
    QWidget* transcript_ = nullptr;
    QWidget* cards_ = nullptr;
    CoachStreamOperations coachOperations_;
    std::optional<CoachStreamSources> fedCoachSources_; // what the stream's inputs were last made of
    SidePanelCard* panel_ = nullptr;
    PanelDragHandle* handle_ = nullptr;

    std::optional<double> targetPanel_;  // what the layout wants now
    std::optional<double> drawnPanel_;   // what is drawn, on its way to the target
    QVariantAnimation* panelAnimation_;
    std::optional<QUuid> bandKey_;
    std::pair<int, int> bandLimits_{0, QWIDGETSIZE_MAX}; // the band's own height limits
    QVariantAnimation* bandAnimation_;
};

} // namespace aurelin
