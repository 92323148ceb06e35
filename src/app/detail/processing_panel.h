#pragma once

#include "records/recording_entry.h"
#include "records/recording_processing_trace.h"

#include <QUuid>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace aurelin {

class RecordingSummaryView;
class TranslatorViewModel;

// What the strip above a record-mode recording's transcript shows of the processing of its saved
// audio: the running stage, or what the processing left behind. Pure.
struct ProcessingPanelContent {
    // The one thing under the note once nothing runs.
    enum class Choice { retryProcessing, summary, summaryButton };

    std::optional<RecordingProcessingStage> running;
    std::optional<QString> note;
    std::optional<Choice> choice;
    // The title of the choice's button (none for the summary) and whether it may be pressed.
    QString buttonTitle;
    bool buttonEnabled = false;

    [[nodiscard]] static ProcessingPanelContent of(const RecordingEntry& recording,
                                                   const std::optional<QUuid>& fileProcessingRecordingID,
                                                   const std::optional<RecordingProcessingStage>& fileProcessingStage,
                                                   bool isBusy);
    // Nothing at all shows.
    [[nodiscard]] bool isEmpty() const { return !running && !note && !choice; }

    friend bool operator==(const ProcessingPanelContent&, const ProcessingPanelContent&) = default;
};

// Puts the view model's summary on the clipboard as plain text, when there is a summary with
// something in it; otherwise leaves the clipboard alone.
void copySummary(const TranslatorViewModel& viewModel);

// The strip itself. Holds nothing but what refresh() last read.
class ProcessingPanel : public QWidget {
    Q_OBJECT

public:
    ProcessingPanel(TranslatorViewModel& viewModel, QWidget* parent = nullptr);

    // Shows the recording as the view model stands now; rebuilds only what changed.
    void refresh(const RecordingEntry& recording);

    [[nodiscard]] const ProcessingPanelContent& content() const { return content_; }
    [[nodiscard]] QWidget* runningRow() const { return running_; }
    [[nodiscard]] QLabel* stageTitleLabel() const { return stageTitle_; }
    [[nodiscard]] QLabel* noteLabel() const { return note_; }
    [[nodiscard]] RecordingSummaryView* summaryView() const { return summary_; }
    // "重试转写并整理", "生成概要总结" or "重试概要总结"; null when the choice has no button.
    [[nodiscard]] QPushButton* choiceButton() const { return button_; }

    static constexpr int sideInset = 28;
    static constexpr int verticalInset = 8;

protected:
    void changeEvent(QEvent* event) override;

private:
    void clear();
    void restyle();

    TranslatorViewModel& viewModel_;
    ProcessingPanelContent content_;
    std::optional<SessionSummary> shownSummary_;
    bool built_ = false;
    QVBoxLayout* column_ = nullptr;
    QWidget* running_ = nullptr;
    QLabel* stageTitle_ = nullptr;
    QLabel* stageCaption_ = nullptr;
    QLabel* note_ = nullptr;
    RecordingSummaryView* summary_ = nullptr;
    QPushButton* button_ = nullptr;
};

} // namespace aurelin
