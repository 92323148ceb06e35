#pragma once

#include "session/live/live_engine.h"
#include "views/design/theme_color.h"

#include <QString>
#include <QWidget>

class QLabel;

namespace aurelin {

class PulsingDot;
class WideLevelMeter;

// The stage a running session shows until its first sentence: what it says, decided purely.
struct SessionStageContent {
    ThemeColor tint = &Palette::accent;
    QString label;
    bool pulsing = true;
    QString hearing;
    bool reportsLevel = true;
    QString footnote;

    // A manual recording.
    [[nodiscard]] static SessionStageContent recordingStage();
    // A live session on air that has no sentence yet.
    [[nodiscard]] static SessionStageContent liveWaitingStage(bool isStartingSession, bool isLivePaused,
                                                              const QString& footnote);

    [[nodiscard]] static QString liveWaitingLabel(bool isStartingSession, bool isLivePaused);
    // Where to look when nothing shows up: by which channel stayed silent while assisting in a
    // session, else the general advice.
    [[nodiscard]] static QString waitingFootnote(bool isAssisting, bool isSessionActive,
                                                 LiveEngine::SourceHealth microphone, LiveEngine::SourceHealth system);

    // The line under the level meter: the hearing text while sound comes in, else the warning.
    struct HearingLine {
        QString text;
        bool warning = false;
        friend bool operator==(const HearingLine&, const HearingLine&) = default;
    };
    [[nodiscard]] static HearingLine hearingLine(const QString& hearing, double inputLevel);

    static constexpr double soundThreshold = 0.02;
};

// The stage's layout: a pulsing dot with the label, the elapsed time, the wide level meter, the
// hearing line and the footnote, centred in the space given.
class SessionStage : public QWidget {
    Q_OBJECT

public:
    explicit SessionStage(SessionStageContent content, QWidget* parent = nullptr);

    void setContent(SessionStageContent content);
    void setDuration(double seconds);
    void setLevel(double level);

    [[nodiscard]] const SessionStageContent& content() const { return content_; }
    [[nodiscard]] PulsingDot& dot() const { return *dot_; }
    [[nodiscard]] QLabel& label() const { return *label_; }
    [[nodiscard]] QLabel& elapsed() const { return *elapsed_; }
    [[nodiscard]] WideLevelMeter& meter() const { return *meter_; }
    // Hidden when the stage does not report the level.
    [[nodiscard]] QLabel& hearing() const { return *hearing_; }
    [[nodiscard]] const SessionStageContent::HearingLine& hearingLine() const { return hearingLine_; }
    [[nodiscard]] QLabel& footnote() const { return *footnote_; }

    static constexpr int meterWidth = 220;
    static constexpr int meterHeight = 26;
    static constexpr int footnoteWidth = 380;

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshHearing();
    void restyle();

    SessionStageContent content_;
    double level_ = 0;
    SessionStageContent::HearingLine hearingLine_;
    PulsingDot* dot_ = nullptr;
    QLabel* label_ = nullptr;
    QLabel* elapsed_ = nullptr;
    WideLevelMeter* meter_ = nullptr;
    QLabel* hearing_ = nullptr;
    QLabel* footnote_ = nullptr;
};

} // namespace aurelin
