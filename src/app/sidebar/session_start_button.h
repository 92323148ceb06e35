#pragma once

#include "records/enumerations.h"
#include "records/recording_processing_trace.h"
#include "views/design/theme_color.h"

#include <QKeySequence>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace aurelin {

class PrimaryAction;
class TranslatorViewModel;

// The view model's flags the session button is decided by.
struct SessionStartFlags {
    bool isQuitting = false;
    bool isLiveInterpreting = false;
    bool isLivePaused = false;
    bool isManualRecording = false;
    bool isCoachSession = false;
    bool isStoppingManualRecording = false;
    bool isTranscribingSelectedRecording = false;
    std::optional<RecordingProcessingStage> fileProcessingStage;
    bool isStartingSession = false;
    bool isFinishingLiveSession = false;
    bool isLoadingStoredKey = false;
    bool hasAPIKey = false;
    bool canStartSessionIgnoringMaterial = false;
    bool assistBlockedForMissingMaterial = false;
    AppMode mode = AppMode::interpret;

    [[nodiscard]] static SessionStartFlags of(const TranslatorViewModel& viewModel);
};

// What the session button shows: which of its forms, and each filled button's title, tint,
// enabled state and key.
struct SessionStartState {
    enum class Form {
        live,             // pause or resume beside stop
        manualRecording,  // "结束并整理" over "仅停止并保存"
        coachPractice,    // "停止", which ends the push-to-talk practice
        quitting,         // the progress forms, disabled and doing nothing
        savingRecording,
        processing,
        starting,
        finishing,
        start,            // "开始" + the mode's label
    };
    struct Button {
        QString title;
        ThemeColor::Role tint = &Palette::accent;
        bool enabled = true;
        QKeySequence shortcut;

        friend bool operator==(const Button&, const Button&) = default;
    };

    Form form = Form::start;
    Button main;
    std::optional<Button> stop; // the live form's stop button

    friend bool operator==(const SessionStartState&, const SessionStartState&) = default;

    // The first form whose flag is set decides.
    [[nodiscard]] static SessionStartState of(const SessionStartFlags& flags);
};

// The session button of the sidebar's header: start, pause and resume, stop, or a disabled
// progress label, as SessionStartState decides from the view model's flags. Its buttons are
// fixed and only shown or hidden, so that a key bound to a hidden or disabled one does nothing
// and a click never deletes the button it lands on.
class SessionStartButton : public QWidget {
    Q_OBJECT

public:
    // startSession: the window's start action.
    SessionStartButton(TranslatorViewModel& viewModel, std::function<void()> startSession, QWidget* parent = nullptr);

    [[nodiscard]] const SessionStartState& state() const { return state_; }
    [[nodiscard]] PrimaryAction& pauseButton() const { return *pause_; }
    [[nodiscard]] PrimaryAction& stopButton() const { return *stop_; }
    [[nodiscard]] PrimaryAction& finishButton() const { return *finish_; }
    [[nodiscard]] QPushButton& saveOnlyButton() const { return *saveOnly_; }
    [[nodiscard]] PrimaryAction& progressButton() const { return *progress_; }
    [[nodiscard]] PrimaryAction& startButton() const { return *start_; }

    // Follows the view model's flags now.
    void refresh();

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    TranslatorViewModel& viewModel_;
    std::function<void()> startSession_;
    SessionStartState state_;
    QWidget* liveRow_ = nullptr;
    PrimaryAction* pause_ = nullptr;
    PrimaryAction* stop_ = nullptr;
    PrimaryAction* finish_ = nullptr;
    QPushButton* saveOnly_ = nullptr;
    PrimaryAction* progress_ = nullptr;
    PrimaryAction* start_ = nullptr;
};

} // namespace aurelin
