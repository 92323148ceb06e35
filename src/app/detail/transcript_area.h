#pragma once

#include "app/detail/caption_stream_inputs.h"
#include "app/detail/empty_pane_rules.h"
#include "app/window_state.h"
#include "records/input_diagnostics_report.h"
#include "records/recording_entry.h"
#include "records/recording_processing_trace.h"
#include "views/design/empty_state.h"

#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace aurelin {

class CaptionStreamView;
class LaneCardsView;
class ProcessingPanel;
class RecordingTranscriptView;
class SessionStage;
class TranslatorViewModel;

// Which of its regions the area under the control deck shows for a recording, and what they say.
// Pure.
struct TranscriptAreaRules {
    struct Flags {
        bool isManualRecording = false;
        std::optional<QUuid> selectedRecordingID;
        bool isLiveOnAir = false; // this recording is the one of a session on air
        bool isDebugModeEnabled = false;
        WindowState::TranscriptView transcriptView = WindowState::TranscriptView::captions;
    };

    [[nodiscard]] static bool showsProcessingPanel(const RecordingEntry& recording, bool isManualRecording);
    [[nodiscard]] static bool showsViewSwitch(const RecordingEntry& recording, bool isDebugModeEnabled);

    // The error note above the content. The two notes of a broken-off live session are the
    // control deck's once the recording has audio, and wait while the session finishes.
    struct Banner {
        QString note;
        bool offersPermissionActions = false; // the note reads as a refused input
        friend bool operator==(const Banner&, const Banner&) = default;
    };
    [[nodiscard]] static std::optional<Banner> banner(const RecordingEntry& recording, bool isFinishingLiveSession);
    // The permission check's button.
    [[nodiscard]] static QString checkButtonTitle(InputDiagnosticsReport::Status status);
    [[nodiscard]] static bool checkButtonEnabled(InputDiagnosticsReport::Status status);

    enum class Content { recordingStage, liveWaitingStage, placeholder, storedTranscript, laneCards, captionStream };
    [[nodiscard]] static Content content(const RecordingEntry& recording, const Flags& flags);

    // The two columns of a record-mode recording: what its processing has produced so far while
    // it is being processed, else what it holds.
    struct StoredTexts {
        QString source;
        QString translation;
        friend bool operator==(const StoredTexts&, const StoredTexts&) = default;
    };
    [[nodiscard]] static StoredTexts storedTexts(const RecordingEntry& recording,
                                                 const std::optional<QUuid>& fileProcessingRecordingID);

    // A recording without transcript: its saved audio, or the mode's face when it has none.
    [[nodiscard]] static EmptyState::Content placeholder(const RecordingEntry& recording, const ModeFace& face);
    // The placeholder's button: only with audio.
    [[nodiscard]] static bool placeholderHasAction(const RecordingEntry& recording);
    [[nodiscard]] static QString placeholderActionTitle(SessionLabel mode, bool isTranscribingSelectedRecording,
                                                        const std::optional<RecordingProcessingStage>& stage);
};

// The area under the control deck for one recording: the processing panel, the view switch,
// the error banner and the content. It follows the view model and the window state by itself.
class TranscriptArea : public QWidget {
    Q_OBJECT

public:
    TranscriptArea(TranslatorViewModel& viewModel, WindowState& windowState, RecordingEntry recording,
                   std::function<bool()> isAssisting, QWidget* parent = nullptr);
    ~TranscriptArea() override;

    // The operations the caption stream's callbacks reach; by default whichever exist today.
    void setCaptionStreamOperations(CaptionStreamOperations operations);
    // Reads everything again.
    void refresh();

    // The recording as the list holds it now (as it was given once it has left the list); valid
    // until the list changes.
    [[nodiscard]] const RecordingEntry& recording() const;
    [[nodiscard]] TranscriptAreaRules::Content contentKind() const { return contentKind_; }
    [[nodiscard]] QWidget* contentWidget() const { return content_; }

    // Null while the region is absent.
    [[nodiscard]] ProcessingPanel* processingPanel() const { return processing_; }
    [[nodiscard]] QWidget& viewSwitch() const { return *switchRow_; }
    [[nodiscard]] QAbstractButton& captionsButton() const { return *captionsButton_; }
    [[nodiscard]] QAbstractButton& lanesButton() const { return *lanesButton_; }
    [[nodiscard]] QLabel& lanesExplanation() const { return *lanesExplanation_; }
    [[nodiscard]] QWidget& banner() const { return *banner_; }
    [[nodiscard]] QLabel& bannerNote() const { return *bannerNote_; }
    [[nodiscard]] QWidget& permissionActions() const { return *permissionActions_; }
    [[nodiscard]] QAbstractButton& soundSettingsButton() const { return *soundSettingsButton_; }
    [[nodiscard]] QAbstractButton& checkButton() const { return *checkButton_; }
    [[nodiscard]] QLabel& permissionCaption() const { return *permissionCaption_; }

    // The content's view when it is of that kind, else null.
    [[nodiscard]] SessionStage* stage() const;
    [[nodiscard]] EmptyState* placeholder() const;
    // The placeholder's button that processes the saved audio; null without one.
    [[nodiscard]] QAbstractButton* placeholderButton() const { return placeholder() ? placeholderButton_ : nullptr; }
    [[nodiscard]] RecordingTranscriptView* storedTranscript() const;
    [[nodiscard]] CaptionStreamView* captionStream() const;
    [[nodiscard]] LaneCardsView* laneCards() const;
    [[nodiscard]] const std::optional<CaptionStreamInputs>& captionInputs() const { return captionInputs_; }

    static constexpr int sideInset = 28;

protected:
    void changeEvent(QEvent* event) override;

private:
    class BannerFrame;

    void buildSwitch();
    void buildBanner();
    void refreshStage();
    void refreshLaneCards();
    void replaceContent(QWidget* widget, TranscriptAreaRules::Content kind);
    void restyle();

    TranslatorViewModel& viewModel_;
    WindowState& windowState_;
    RecordingEntry recording_;
    std::function<bool()> isAssisting_;
    CaptionStreamOperations operations_;

    QVBoxLayout* column_ = nullptr;
    ProcessingPanel* processing_ = nullptr;
    QWidget* switchRow_ = nullptr;
    QAbstractButton* captionsButton_ = nullptr;
    QAbstractButton* lanesButton_ = nullptr;
    QLabel* lanesExplanation_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* bannerIcon_ = nullptr;
    QLabel* bannerNote_ = nullptr;
    QWidget* permissionActions_ = nullptr;
    QAbstractButton* soundSettingsButton_ = nullptr;
    QAbstractButton* checkButton_ = nullptr;
    QLabel* permissionCaption_ = nullptr;

    QWidget* content_ = nullptr;
    TranscriptAreaRules::Content contentKind_ = TranscriptAreaRules::Content::placeholder;
    bool contentBuilt_ = false;
    QAbstractButton* placeholderButton_ = nullptr; // owned by the placeholder
    std::optional<TranscriptAreaRules::StoredTexts> shownTexts_;
    std::optional<CaptionStreamInputs> captionInputs_;
    std::optional<CaptionStreamSources> fedSources_; // what the caption stream was last fed from
};

} // namespace aurelin
