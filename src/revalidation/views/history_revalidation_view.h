#pragma once

#include "base/cancel_token.h"
#include "revalidation/revalidation_environment.h"
#include "session/revalidation/history_revalidation_source.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

namespace aurelin {

class HistoryRevalidationController;
class RevalidationComparisonView;
class RevalidationResultsView;
class SheetChrome;

// The sheet in which the user revalidates one saved recording: start or cancel a run at the
// recording's pace, listen to the recording while the captions of two runs follow it, choose
// the two runs and export the pair. It owns its controller; everything the controller holds
// goes away with the sheet.
class HistoryRevalidationView : public QWidget {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 840;
    static constexpr int sheetHeight = 640;

    // dismiss closes the sheet from inside (the done button).
    HistoryRevalidationView(HistoryRevalidationSource source, RevalidationEnvironment environment,
                            std::function<void()> dismiss, QWidget* parent = nullptr);
    // With a controller made elsewhere (a test's stand-in for a run).
    HistoryRevalidationView(std::unique_ptr<HistoryRevalidationController> model, std::function<void()> dismiss,
                            QWidget* parent = nullptr);
    ~HistoryRevalidationView() override;

    [[nodiscard]] HistoryRevalidationController& controller() const { return *model_; }
    // Whether the sheet may be closed now: never during a run.
    [[nodiscard]] bool canClose() const;

    [[nodiscard]] bool showReference() const { return showReference_; }
    [[nodiscard]] bool showResults() const { return showResults_; }
    [[nodiscard]] bool followPlayback() const { return followPlayback_; }
    [[nodiscard]] bool isScrubbing() const { return isScrubbing_; }
    [[nodiscard]] double scrubPosition() const { return scrubPosition_; }
    void setFollowPlayback(bool follow);
    // The row following would scroll to now.
    [[nodiscard]] const std::optional<QString>& followAnchor() const { return anchor_; }
    // The symbol the transport's first item shows.
    [[nodiscard]] const QString& transportSymbol() const { return transportSymbol_; }

    [[nodiscard]] SheetChrome& chrome() const { return *chrome_; }
    [[nodiscard]] QPushButton& runButton() const { return *runButton_; }
    [[nodiscard]] QCheckBox& playOriginalBox() const { return *playOriginal_; }
    [[nodiscard]] QToolButton& followButton() const { return *followButton_; }
    [[nodiscard]] QWidget& transportRow() const { return *transportRow_; }
    // The play/pause button; hidden while the transport shows the speaker symbol.
    [[nodiscard]] QToolButton& playButton() const { return *playButton_; }
    [[nodiscard]] QLabel& speakerSymbol() const { return *speakerSymbol_; }
    [[nodiscard]] QLabel& positionLabel() const { return *positionLabel_; }
    [[nodiscard]] QSlider& scrubber() const { return *scrubber_; }
    [[nodiscard]] QLabel& durationLabel() const { return *durationLabel_; }
    [[nodiscard]] QComboBox& leftPicker() const { return *leftPicker_; }
    [[nodiscard]] QComboBox& rightPicker() const { return *rightPicker_; }
    [[nodiscard]] RevalidationComparisonView& comparison() const { return *comparison_; }
    // The numbers, embedded in the comparison below the error.
    [[nodiscard]] RevalidationResultsView& results() const { return *results_; }
    [[nodiscard]] QLabel& statusLabel() const { return *status_; }
    [[nodiscard]] QPushButton& exportButton() const { return *exportButton_; }
    [[nodiscard]] QLabel& noticeLabel() const { return *notice_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void connectModel();
    QWidget* buildPlaybackBar();
    QWidget* buildPickers();
    QWidget* buildFooter();

    void done();
    // Stops the run's monitor and the player.
    void stopListening();
    // Stops what plays; cancels a run in progress.
    void disappear();
    void pressRunButton();

    void refreshControls();
    void refreshTransport();
    void refreshPickers();
    void refreshComparison();
    void refreshPosition();
    void refreshSymbols();
    void pickerChosen(bool left, int index);

    void updateAnchor();
    void follow();

    void scrubPressed();
    void scrubChanged(int value);
    void scrubReleased();

    std::unique_ptr<HistoryRevalidationController> model_;
    std::function<void()> dismiss_;

    bool showReference_ = false;
    bool showResults_ = false;
    bool followPlayback_ = true;
    bool isScrubbing_ = false;
    double scrubPosition_ = 0;

    std::optional<QString> anchor_;
    QString transportSymbol_;
    bool prepareStarted_ = false;
    bool refreshingPickers_ = false;
    bool movingScrubber_ = false;
    TaskHandle prepareTask_;

    SheetChrome* chrome_ = nullptr;
    QPushButton* runButton_ = nullptr;
    QCheckBox* playOriginal_ = nullptr;
    QToolButton* followButton_ = nullptr;
    QWidget* transportRow_ = nullptr;
    QToolButton* playButton_ = nullptr;
    QLabel* speakerSymbol_ = nullptr;
    QLabel* positionLabel_ = nullptr;
    QSlider* scrubber_ = nullptr;
    QLabel* durationLabel_ = nullptr;
    QComboBox* leftPicker_ = nullptr;
    QComboBox* rightPicker_ = nullptr;
    RevalidationComparisonView* comparison_ = nullptr;
    RevalidationResultsView* results_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QLabel* notice_ = nullptr;
};

} // namespace aurelin
