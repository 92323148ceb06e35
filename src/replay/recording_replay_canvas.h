#pragma once

#include "records/recording_entry.h"
#include "records/recording_replay_source.h"
#include "replay/recording_replay_canvas_rules.h"
#include "replay/recording_replay_frame.h"
#include "views/captions/caption_snapshot.h"
#include "views/captions/caption_stream_inputs.h"
#include "views/design/skin_scope.h"

#include <QImage>
#include <QRectF>

#include <optional>

namespace aurelin {

class CoachReplayCardsView;
class RecordingSummaryView;
class RecordingTranscriptView;

// The main window as it stood at one instant of a recorded session, drawn as one still
// 1280 × 720 picture: the sidebar with the mode switch and the session button, the player bar,
// the status line and the work area of the recorded mode, with the answer card of an assist
// session. It reads no file and starts no work; the same inputs in the same skin scope give
// the same pixels. It is never shown on screen: callers take renderImage().
class RecordingReplayCanvas : public SkinnedWidget {
    Q_OBJECT

public:
    explicit RecordingReplayCanvas(QWidget* parent = nullptr);
    ~RecordingReplayCanvas() override;

    // duration: the replay's content length, against which elapsed time and progress show.
    void setInputs(const RecordingReplaySource& source, RecordingReplayFrame frame, double duration);

    // The picture at scale device pixels per logical pixel: a new image of 1280·scale ×
    // 720·scale pixels whose text and symbols are drawn at that resolution.
    [[nodiscard]] QImage renderImage(double scale);

    // What the caption area draws (interpretation and assist sessions).
    [[nodiscard]] const CaptionStreamInputs& captionInputs() const { return captionInputs_; }
    // Where the caption area puts its rows.
    [[nodiscard]] CaptionSnapshot::Frame captionFrame();
    [[nodiscard]] bool showsCaptions() const;
    [[nodiscard]] bool showsStartingPlaceholder() const { return frame_.phase == RecordingReplayPhase::starting; }
    [[nodiscard]] const std::optional<RecordingReplayCanvasRules::AnswerCardLines>& answerCard() const
    {
        return answerCard_;
    }
    [[nodiscard]] const std::vector<RecordingReplayCanvasRules::FieldRow>& fieldRows() const { return fieldRows_; }
    // Present only while a plain recording's work area shows them.
    [[nodiscard]] RecordingSummaryView* summaryView() const { return summary_; }
    [[nodiscard]] RecordingTranscriptView* transcriptView() const { return transcript_; }
    // Present only while a coach session's work area shows it.
    [[nodiscard]] CoachReplayCardsView* coachView() const { return coach_; }

    // Logical geometry, for whoever checks the picture.
    [[nodiscard]] QRectF buttonRect() const { return button_; }
    [[nodiscard]] std::optional<QRectF> pointerRect() const;
    [[nodiscard]] QRectF workArea() const { return workArea_; }
    [[nodiscard]] std::optional<QRectF> answerCardRect() const { return cardRect_; }

    static constexpr int canvasWidth = 1280;
    static constexpr int canvasHeight = 720;
    static constexpr double sidebarWidth = 260;
    static constexpr double workPadding = 28;
    static constexpr double pointerSize = 18;

protected:
    void paintEvent(QPaintEvent* event) override;

private:

    void relayout();
    void layoutRecordArea(QRectF area);
    void paintSidebar(QPainter& painter);
    void paintWorkColumn(QPainter& painter);
    void paintStarting(QPainter& painter, QRectF area);
    void paintRecordArea(QPainter& painter);
    void paintAnswerCard(QPainter& painter);

    RecordingEntry recording_; // the fields the canvas and the row read
    RecordingReplayFrame frame_;
    double duration_ = 0;
    CaptionStreamInputs captionInputs_;
    CaptionSnapshot snapshot_;
    std::optional<RecordingReplayCanvasRules::AnswerCardLines> answerCard_;
    std::vector<RecordingReplayCanvasRules::FieldRow> fieldRows_;

    CoachReplayCardsView* coach_ = nullptr;
    RecordingSummaryView* summary_ = nullptr;
    std::optional<SessionSummary> shownSummary_;
    QWidget* transcriptClip_ = nullptr;
    RecordingTranscriptView* transcript_ = nullptr;
    QString shownSource_;
    QString shownTranslation_;

    QRectF button_;
    QRectF workArea_;
    std::optional<QRectF> cardRect_;
    QRectF bannerRect_;
    QRectF placeholderRect_;
    QRectF errorRect_;
};

} // namespace aurelin
