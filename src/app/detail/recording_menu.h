#pragma once

#include "records/recording_entry.h"

#include <QToolButton>
#include <QUuid>

#include <optional>

class QAction;
class QActionGroup;
class QMenu;

namespace aurelin {

class RecordingExports;
class TranslatorViewModel;
class WindowState;

// Whether a recording has text to copy or export: its trimmed translation, else its source
// as stored (a source of spaces still counts).
[[nodiscard]] bool recordingHasText(const RecordingEntry& recording);
// What the replay and comparison entries read of a recording: a few fields, never its rows.
struct ReplayableRecording {
    QUuid id;
    RecordingStatus status = RecordingStatus::ready;
    std::optional<QString> relativeAudioPath;
    // Its audio file is on disk now (looked up by whoever shows the entry).
    bool audioFileExists = true;

    ReplayableRecording() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): read from an entry wherever one is at hand
    ReplayableRecording(const RecordingEntry& entry)
        : id(entry.id), status(entry.status), relativeAudioPath(entry.relativeAudioPath)
    {
    }
    friend bool operator==(const ReplayableRecording&, const ReplayableRecording&) = default;
};
// The entry with whether its audio file is there now (inside the support folder).
[[nodiscard]] ReplayableRecording replayableRecording(const TranslatorViewModel& viewModel,
                                                      const RecordingEntry& recording);
// Whether a recording may be replayed or compared: its audio file is there, nothing is running
// or being transcribed, and it is no longer being written.
[[nodiscard]] bool recordingReplayable(const ReplayableRecording& recording, bool canOpenRecordingReplay);

// Why the menus' delete items are disabled, or nothing when deleting may go ahead: not while a
// recording, a stop, a live session, its finishing or a transcription runs (the library refuses
// the running session's recording without a word).
[[nodiscard]] std::optional<QString> deletionHeldBack(bool isBusy);
// Enables a menu's delete item by that rule, with the reason as its tooltip.
void applyDeletionRule(QAction& item, bool isBusy);

// Which of the menu's items are enabled, and which rating is checked.
struct RecordingMenuState {
    bool transcribe = false;
    bool retry = false;
    bool copy = false;
    bool exportMarkdown = false;
    bool exportAudio = false;
    bool remove = false;
    RecordingFeedback checked = RecordingFeedback::none;

    [[nodiscard]] static RecordingMenuState of(const RecordingEntry& recording, bool hasOutstandingTranslations,
                                               bool isBusy, bool hasAPIKey);
    friend bool operator==(const RecordingMenuState&, const RecordingMenuState&) = default;
};

// The round "more" button at the end of the player row: a menu of what can be done with a
// finished recording, its enabled states taken afresh each time it opens.
class RecordingMenuButton : public QToolButton {
    Q_OBJECT

public:
    RecordingMenuButton(TranslatorViewModel& viewModel, WindowState& windowState, RecordingExports& exports,
                        RecordingEntry recording, QWidget* parent = nullptr);

    // The menu as it opens now (the states are refreshed first).
    QMenu& refreshedMenu();

    struct Items {
        QAction* transcribe = nullptr;
        QAction* retry = nullptr;
        QAction* good = nullptr;
        QAction* bad = nullptr;
        QAction* rename = nullptr;
        QAction* copy = nullptr;
        QAction* exportMarkdown = nullptr;
        QAction* exportAudio = nullptr;
        QAction* replay = nullptr;
        QAction* revalidate = nullptr;
        QAction* remove = nullptr;
    };
    [[nodiscard]] const Items& items() const { return items_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void build();
    void refresh();
    void rate(RecordingFeedback chosen);
    void applyIcon();
    // The recording as the list holds it now, else as it was given; never copied per change.
    [[nodiscard]] const RecordingEntry& current() const;

    TranslatorViewModel& viewModel_;
    WindowState& windowState_;
    RecordingExports& exports_;
    RecordingEntry recording_;
    QMenu* menu_ = nullptr;
    QActionGroup* rating_ = nullptr;
    Items items_;
};

} // namespace aurelin
