#pragma once

#include "app/detail/deck_rules.h"
#include "records/recording_entry.h"

#include <QUuid>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace aurelin {

class AudioPlayerBar;
class RecordingExports;
class RecordingMenuButton;
class StatusLine;
class TranslatorViewModel;
class WindowState;

// The strip that heads the work column of a recording: what runs now (or the player row with
// the recording's menu), a notice when a live session lost text, one hint line, and how much
// went unanswered. Holds no state of its own; refresh() reads the view model again.
class ControlDeck : public QWidget {
    Q_OBJECT

public:
    ControlDeck(TranslatorViewModel& viewModel, WindowState& windowState, RecordingExports& exports,
                RecordingEntry recording, QWidget* parent = nullptr);

    void refresh();
    // The input level alone, which changes with every captured buffer.
    void refreshLevel();

    // The recording's fields the deck shows (DeckRules::shownFields), as the list holds them.
    [[nodiscard]] const RecordingEntry& recording() const { return recording_; }

    // Row 1, by what is running: the running recording's status line, nothing while another
    // recording runs, else the player row.
    enum class FirstRow { status, none, player };
    [[nodiscard]] FirstRow firstRow() const { return firstRow_; }
    [[nodiscard]] StatusLine* statusLine() const { return status_; }
    [[nodiscard]] RecordingMenuButton* menuButton() const { return menu_; }
    // The player row's controls; null without a player row or without audio.
    [[nodiscard]] AudioPlayerBar* playerBar() const { return player_; }
    [[nodiscard]] QWidget& gapNotice() const { return *gapRow_; }
    [[nodiscard]] QLabel& gapTitle() const { return *gapTitle_; }
    // The gap notice's "重新转写".
    [[nodiscard]] QPushButton& retranscribeButton() const { return *retranscribe_; }
    [[nodiscard]] QLabel& hintLine() const { return *hint_; }
    [[nodiscard]] QLabel& qualityHeadline() const { return *qualityHeadline_; }
    [[nodiscard]] QLabel& qualityDetail() const { return *qualityDetail_; }

    static constexpr int sideInset = 28;
    static constexpr int bottomInset = 13;
    static constexpr int activeTopInset = 48;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildFirstRow(FirstRow row);
    void restyle();
    // Asks the view model, from the event loop, to measure the selected recording.
    void queueQualityMeasure();

    TranslatorViewModel& viewModel_;
    WindowState& windowState_;
    RecordingExports& exports_;
    RecordingEntry recording_;
    QVBoxLayout* rows_ = nullptr;
    QWidget* firstRowWidget_ = nullptr;
    FirstRow firstRow_ = FirstRow::none;
    bool firstRowBuilt_ = false;
    StatusLine* status_ = nullptr;
    RecordingMenuButton* menu_ = nullptr;
    AudioPlayerBar* player_ = nullptr;
    bool playerRowHasAudio_ = false;
    // What the quality measure was last asked for.
    bool shownOnce_ = false;
    struct MeasuredFor {
        std::optional<QUuid> selection;
        bool whileActive = false;
        std::optional<QString> audioPath;
        double duration = 0;
        friend bool operator==(const MeasuredFor&, const MeasuredFor&) = default;
    };
    MeasuredFor measured_;
    [[nodiscard]] MeasuredFor measuredFor(bool active, const RecordingEntry* selected) const;
    QWidget* gapRow_ = nullptr;
    QLabel* gapIcon_ = nullptr;
    QLabel* gapTitle_ = nullptr;
    QLabel* gapDetail_ = nullptr;
    QPushButton* retranscribe_ = nullptr;
    QLabel* hint_ = nullptr;
    std::optional<DeckRules::HintColor> hintColor_;
    QWidget* qualityRow_ = nullptr;
    QLabel* qualityHeadline_ = nullptr;
    QLabel* qualityDetail_ = nullptr;
    bool qualityOrange_ = false;
};

} // namespace aurelin
