#pragma once

#include "base/cancel_token.h"
#include "base/date.h"
#include "platform/audio_player.h"
#include "records/recording_replay_source.h"
#include "replay/recording_replay_cue.h"
#include "replay/recording_replay_frame.h"
#include "replay/recording_replay_sequence.h"
#include "replay/recording_replay_timeline.h"
#include "replay/recording_replay_video_exporter.h"

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QStackedWidget;

namespace aurelin {

class Clock;
class FilePicker;
class FileRevealer;
class RecordingReplayCanvas;
class RecordingReplayCanvasDisplay;
class SheetChrome;

// Writes the replay of source as an MP4 video at destinationPath, reporting progress from 0 to 1;
// throws AppErrors, and CancelledError once token is cancelled.
using ReplayVideoExport = std::function<QCoro::Task<>(RecordingReplaySource source, double duration,
                                                      QString destinationPath, std::function<void(double)> progress,
                                                      CancelToken token)>;

// What the replay sheet takes from the window that opens it, handed in so that a test gives it a
// manual clock, fake players, a scripted save panel and a revealer that only notes the file.
struct ReplayWindowServices {
    // The replay clock's time and its ticks; must outlive the sheet.
    Clock& clock;
    // Opens an audio file for playback; throws PlatformError when it cannot.
    AudioPlayerOpener openAudioPlayer;
    std::shared_ptr<FileRevealer> fileRevealer;
    std::shared_ptr<FilePicker> filePicker;
    // The video export the footer starts.
    ReplayVideoExport exportVideo = &RecordingReplayVideoExporter::export_;
};

// The sheet in which a saved recording is watched again as a staged session: the drawn window
// of each moment, a transport row (play, elapsed time, position, total time), the notice lines
// and the export footer. It builds its own time line, players and cue tones, runs its own
// playback clock on the wall clock, and removes its temporary files when it goes. Main thread only.
class RecordingReplayView : public QWidget {
    Q_OBJECT

public:
    RecordingReplayView(RecordingReplaySource source, ReplayWindowServices services, QWidget* parent = nullptr);
    // Runs the clean-up: stops every sound, removes the cue files and the preview track, cancels
    // a running export.
    ~RecordingReplayView() override;

    static constexpr QSize sheetSize{940, 720};
    static constexpr double tickSeconds = 0.03;

    // Prepares the players; runs once when the sheet is first shown. Returns at once when a
    // player exists already.
    QCoro::Task<> loadPlayer(CancelToken token = {});
    // Starts or pauses playback (the play button).
    void togglePlayback();
    // Moves the replay to t seconds, clamped to the replay (the slider).
    void seek(double t);
    // Asks for a destination and exports the replay there (the footer's export button).
    void chooseExportDestination();
    // Cancels the running export ("取消导出").
    void cancelExport();
    // Stops the sound, removes the temporary files and cancels the export; runs once.
    void cleanUp();

    // While an export runs, Escape and the window's close button leave the sheet open.
    [[nodiscard]] bool canClose() const { return !exporting_; }

    // "%02d:%02d" of the whole seconds: the fraction dropped, negatives as 0, minutes past 59.
    [[nodiscard]] static QString timeLabel(double seconds);
    // The subtitle under the title for the source's kind of recording.
    [[nodiscard]] static QString subtitle(const RecordingReplaySource& source);

    // The sequence of the replay as measured so far.
    [[nodiscard]] RecordingReplaySequence sequence() const;

    [[nodiscard]] const RecordingReplaySource& source() const { return source_; }
    [[nodiscard]] const RecordingReplayFrame& frame() const { return frame_; }
    [[nodiscard]] bool hasPlayer() const { return bool(player_); }
    [[nodiscard]] double position() const { return position_; }
    [[nodiscard]] double duration() const { return duration_; }
    [[nodiscard]] double audioDuration() const { return audioDuration_; }
    [[nodiscard]] bool loadingAudio() const { return loadingAudio_; }
    [[nodiscard]] bool playing() const { return playing_; }
    [[nodiscard]] bool exporting() const { return exporting_; }
    [[nodiscard]] double exportProgress() const { return exportProgress_; }
    [[nodiscard]] const std::optional<QString>& errorText() const { return errorText_; }
    [[nodiscard]] const std::optional<QString>& exportedPath() const { return exportedPath_; }
    [[nodiscard]] const std::optional<QString>& previewAudioPath() const { return previewAudioPath_; }
    // The cue files written, start first; a cue whose player has not opened yet is among them.
    [[nodiscard]] const QStringList& cuePaths() const { return cuePaths_; }

    [[nodiscard]] SheetChrome& chrome() const { return *chrome_; }
    [[nodiscard]] RecordingReplayCanvasDisplay& canvasDisplay() const { return *display_; }
    [[nodiscard]] QPushButton& playButton() const { return *playButton_; }
    [[nodiscard]] QLabel& elapsedLabel() const { return *elapsed_; }
    [[nodiscard]] QSlider& slider() const { return *slider_; }
    [[nodiscard]] QLabel& totalLabel() const { return *total_; }
    [[nodiscard]] QWidget& loadingRow() const { return *loadingRow_; }
    [[nodiscard]] QLabel& errorLabel() const { return *errorLine_; }
    [[nodiscard]] QWidget& exportedRow() const { return *exportedRow_; }
    [[nodiscard]] QLabel& exportedLabel() const { return *exportedLabel_; }
    [[nodiscard]] QPushButton& revealButton() const { return *revealButton_; }
    [[nodiscard]] QWidget& idleFooter() const { return *idleFooter_; }
    [[nodiscard]] QLabel& hintLabel() const { return *hint_; }
    [[nodiscard]] QPushButton& exportButton() const { return *exportButton_; }
    [[nodiscard]] QWidget& exportingFooter() const { return *exportingFooter_; }
    [[nodiscard]] QProgressBar& progressBar() const { return *progressBar_; }
    [[nodiscard]] QLabel& progressLabel() const { return *progressLabel_; }
    [[nodiscard]] QPushButton& cancelExportButton() const { return *cancelExport_; }

signals:
    // Closes the sheet ("完成").
    void dismissRequested();
    // Any of the state above changed.
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildTransport();
    QWidget* buildFooter();
    QWidget* buildExportedRow();
    void computeFrame(double t);
    void setPosition(double value);
    // One step of the clock; true once the replay has ended.
    bool tick();
    void stopAllSound();
    void playCue(RecordingReplayCue::Kind kind);
    // Opens the cue's written file again, away from the replay, where its player could not be
    // opened (the sound server was away): one opening at a time per cue.
    void openCue(RecordingReplayCue::Kind kind);
    // When the cue sounds on the replay's time line.
    [[nodiscard]] double cueTime(RecordingReplayCue::Kind kind) const;
    void loadFailed(const QString& text);
    void refresh();
    // Stops the audio, the cues and the replay's clock where they stand.
    void pause();
    void audioChanged();
    void restyle();
    static QCoro::Task<> runClock(QPointer<RecordingReplayView> view, Clock& clock, CancelToken token);
    static QCoro::Task<> runExport(QPointer<RecordingReplayView> view, QString path, CancelToken token);

    RecordingReplaySource source_;
    ReplayWindowServices services_;
    RecordingReplayTimeline timeline_;
    RecordingReplayFrame frame_;
    std::unique_ptr<AudioPlayer> player_;
    std::map<RecordingReplayCue::Kind, std::unique_ptr<AudioPlayer>> cuePlayers_;
    // Every cue written, whether its player opened or not.
    std::map<RecordingReplayCue::Kind, QString> cueFiles_;
    std::map<RecordingReplayCue::Kind, TaskHandle> cueOpenings_;
    QStringList cuePaths_;
    TaskHandle timer_;
    std::optional<Date> playbackAnchor_;
    double position_ = 0;
    double duration_ = 0;
    double audioDuration_ = 0;
    std::optional<QString> previewAudioPath_;
    bool loadingAudio_ = false;
    bool playing_ = false;
    bool exporting_ = false;
    double exportProgress_ = 0;
    TaskHandle exportTask_;
    std::optional<QString> errorText_;
    std::optional<QString> exportedPath_;
    TaskHandle loadTask_;
    bool loadStarted_ = false;
    bool cleanedUp_ = false;

    SheetChrome* chrome_ = nullptr;
    RecordingReplayCanvasDisplay* display_ = nullptr;
    QPushButton* playButton_ = nullptr;
    QLabel* elapsed_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* total_ = nullptr;
    QWidget* loadingRow_ = nullptr;
    QLabel* loadingText_ = nullptr;
    QLabel* errorLine_ = nullptr;
    QWidget* exportedRow_ = nullptr;
    QLabel* exportedLabel_ = nullptr;
    QPushButton* revealButton_ = nullptr;
    QStackedWidget* footer_ = nullptr;
    QWidget* idleFooter_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QWidget* exportingFooter_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QPushButton* cancelExport_ = nullptr;
};

// The replay's drawn window at 0.7 of its size, 896 × 504, from its top-left corner, clipped to
// a rounded rectangle with a hairline border. It draws the canvas again only when the picture
// would change: the frame apart from its time, the elapsed label or the progress knob's pixel.
class RecordingReplayCanvasDisplay : public QWidget {
    Q_OBJECT

public:
    explicit RecordingReplayCanvasDisplay(const RecordingReplaySource& source, QWidget* parent = nullptr);
    ~RecordingReplayCanvasDisplay() override;

    static constexpr QSize displaySize{896, 504};
    static constexpr double scale = 0.7;
    static constexpr double cornerRadius = 14;

    void setFrame(const RecordingReplayFrame& frame, double duration);
    // How many times the canvas has been drawn.
    [[nodiscard]] int renderCount() const { return renderCount_; }
    // What it draws from.
    [[nodiscard]] const RecordingReplayCanvas& canvas() const { return *canvas_; }
    // The picture shown, at the screen's pixel ratio.
    [[nodiscard]] const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Key;
    void render();

    const RecordingReplaySource& source_;
    std::unique_ptr<RecordingReplayCanvas> canvas_;
    RecordingReplayFrame frame_;
    double duration_ = 0;
    std::unique_ptr<Key> shown_;
    QImage image_;
    int renderCount_ = 0;
};

} // namespace aurelin
