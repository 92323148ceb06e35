#pragma once

#include "base/cancel_token.h"
#include "base/date.h"
#include "records/recording_entry.h"
#include "records/recording_replay_source.h"
#include "session/revalidation/history_revalidation_source.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace aurelin {

class TranslatorViewModel;

// What the main window remembers outside the view model: which sheets are open (a replay or a
// revalidation sheet is open while its source is set), the sidebar's
// search and multi-select state, the answer band's focus and the five stored preferences.
// Owned by ContentView and handed to its member views. Every property notifies through
// changed(Property) only when its value changes. Main thread only.
//
// The stored preferences live in the view model's UserDefaults; this object is their one owner
// in the process: it reads them once and writes a change straight back, except "panel_width",
// which changes on every drag step and is written at most once per 0.25 s and at flush().
class WindowState : public QObject {
    Q_OBJECT

public:
    // Which view the transcript area uses; stored by raw value, anything else reads as captions.
    enum class TranscriptView { captions, lanes };
    // The field that has the keyboard focus.
    enum class FocusedField { search };

    [[nodiscard]] static QString toRaw(TranscriptView view);
    [[nodiscard]] static TranscriptView transcriptViewFromRaw(const QString& raw);

#ifndef Q_MOC_RUN
// X(type, name, Name, initial value...)
#define AURELIN_WINDOW_STATE(X)                                                                                         \
    X(bool, showSettings, ShowSettings, false)                                                                          \
    X(bool, showDebugPanel, ShowDebugPanel, false)                                                                      \
    X(bool, showAssistant, ShowAssistant, false)                 /* "show_assistant" */                                 \
    X(QString, searchText, SearchText, )                                                                                \
    X(std::optional<RecordingEntry>, pendingDelete, PendingDelete, )                                                    \
    X(bool, isSelecting, IsSelecting, false)                                                                            \
    X(QSet<QUuid>, ticked, Ticked, )                                                                                    \
    X(bool, confirmingBatchDelete, ConfirmingBatchDelete, false)                                                        \
    X(double, panelWidth, PanelWidth, 320.0)                     /* "panel_width" */                                    \
    X(bool, showImportGuide, ShowImportGuide, false)                                                                    \
    X(bool, startPendingAfterGuide, StartPendingAfterGuide, false)                                                      \
    X(bool, showAssistPreflight, ShowAssistPreflight, false)                                                            \
    X(bool, showBuildNotes, ShowBuildNotes, false)                                                                      \
    X(bool, answerOnTop, AnswerOnTop, false)                     /* "answer_on_top" */                                  \
    X(double, workAreaWidth, WorkAreaWidth, 0)                                                                          \
    X(std::optional<QUuid>, focusedAnswerRoundID, FocusedAnswerRoundID, )                                               \
    X(QUuid, answerScrollRequest, AnswerScrollRequest, QUuid::createUuid())                                             \
    X(std::optional<double>, panelDragBase, PanelDragBase, )                                                            \
    X(bool, panelFitsPane, PanelFitsPane, true)                                                                         \
    X(TranscriptView, transcriptView, TranscriptView, TranscriptView::captions) /* "transcript_view" */                 \
    X(bool, hasFinishedOnboarding, HasFinishedOnboarding, false) /* "finished_onboarding" */                            \
    X(bool, showMaterials, ShowMaterials, false)                                                                        \
    X(bool, showReadiness, ShowReadiness, false)                                                                        \
    X(bool, skippedSetupThisLaunch, SkippedSetupThisLaunch, false)                                                      \
    X(std::optional<RecordingEntry>, renameTarget, RenameTarget, )                                                      \
    X(QString, renameText, RenameText, )                                                                                \
    X(std::optional<FocusedField>, focusedField, FocusedField, )                                                       \
    X(std::optional<RecordingReplaySource>, replaySource, ReplaySource, )                                               \
    X(std::optional<HistoryRevalidationSource>, revalidationSource, RevalidationSource, )

#define AURELIN_WINDOW_STATE_ENUMERATOR(Type, name, Name, ...) name,
    enum class Property { AURELIN_WINDOW_STATE(AURELIN_WINDOW_STATE_ENUMERATOR) showOnboarding };
#undef AURELIN_WINDOW_STATE_ENUMERATOR
#endif

    // Reads the stored preferences from the view model's defaults and follows the values
    // showOnboarding depends on.
    explicit WindowState(TranslatorViewModel& viewModel, QObject* parent = nullptr);
    ~WindowState() override;

#ifndef Q_MOC_RUN
#define AURELIN_WINDOW_STATE_ACCESSORS(Type, name, Name, ...)                                                          \
    [[nodiscard]] const Type& name() const { return name##_; }                                                        \
    void set##Name(Type value);
    AURELIN_WINDOW_STATE(AURELIN_WINDOW_STATE_ACCESSORS)
#undef AURELIN_WINDOW_STATE_ACCESSORS
#endif

    // Whether the first-run sheet shows: not after it was closed in this window, not while the
    // stored key loads, always before onboarding was finished, else when no OpenAI key is set.
    [[nodiscard]] bool showOnboarding() const;
    // Writing false (the sheet closing) finishes onboarding for good and for this window;
    // writing true changes nothing.
    void setShowOnboarding(bool value);

    // Writes a "panel_width" still waiting for its turn (the window closes).
    void flush();

signals:
    void changed(aurelin::WindowState::Property property);

private:
    void storePreference(Property property);
    void schedulePanelWidthWrite();
    void writePanelWidth();
    void reevaluateOnboarding();

    TranslatorViewModel& viewModel_;
    bool lastShowOnboarding_ = false;
    std::optional<Date> lastPanelWidthWrite_;
    bool panelWidthPending_ = false;
    TaskHandle panelWidthWrite_;

#ifndef Q_MOC_RUN
#define AURELIN_WINDOW_STATE_STORAGE(Type, name, Name, ...) Type name##_{__VA_ARGS__};
    AURELIN_WINDOW_STATE(AURELIN_WINDOW_STATE_STORAGE)
#undef AURELIN_WINDOW_STATE_STORAGE
#endif
};

} // namespace aurelin
