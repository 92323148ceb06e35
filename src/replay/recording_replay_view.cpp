/*
 * Plays a recorded session back in a sheet: a picture rebuilt for the current position, the sound
 * beside it, a transport row, and a footer that exports the same replay as a video. The first show
 * starts loadPlayer(), which measures the recording, builds a mixed preview when there are speech
 * clips, and prepares the two cue sounds. While playing, runClock() calls tick(), which derives
 * the position from playbackAnchor_, starts sounds whose moment was crossed and hands the position
 * to setPosition(); that draws through timeline_ and the canvas display. State changes end in
 * refresh(), which writes the members into the widgets. Coroutines can outlive the sheet, so they
 * look at a QPointer or their token after a wait before touching members. cleanUp() cancels the
 * jobs and removes the temporary files.
 */
#include "replay/recording_replay_view.h"

#include "base/app_error.h"
#include "base/clock.h"
#include "base/support_paths.h"
#include "base/uuid_text.h"
#include "platform/audio_player.h"
#include "platform/worker_thread_task.h"
#include "replay/recording_replay_audio.h"
#include "replay/recording_replay_canvas.h"
#include "replay/recording_replay_canvas_rules.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/palette.h"
#include "views/design/sheet_chrome.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"
#include "views/file_picker.h"
#include "views/file_revealer.h"

#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace aurelin {

namespace {

// Fixed so that the slider between the two labels keeps its length when a label's text grows, as
// from 99:59 to 100:00.
constexpr int timeLabelWidth = 48;
// What the sheet says when its audio does not play; the next press asks again.
const QString audioFailedText = QStringLiteral("音频播放失败。");

// In the recording's scratch folder on disk: a preview track runs as long as the recording.
QString tempFile(const QString& folder, const QString& prefix, const QString& extension)
{
    // A fresh UUID for each call keeps the two cues of one sheet, and two sheets open at once,
    // from writing to the same file.
    return QDir(folder.isEmpty() ? privateTempFolder() : folder).filePath(prefix + uuidText(QUuid::createUuid()) + extension);
}

// The result is dropped on purpose: several paths here may remove a file that was not written or
// is gone already, and then there is nothing to report.
void removeQuietly(const QString& path)
{
    QFile::remove(path);
}

// What the user reads of a failure; the system's words and paths go to the log only.
QString descriptionOf(const char* what, const std::exception& error)
{
    qWarning().noquote() << what << debugText(error);
    return userText(error);
}

QLabel* captionLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(fonts::style(fonts::TextStyle::caption));
    return label;
}

} // namespace

// What the drawn picture depends on besides the frame's exact time.
struct RecordingReplayCanvasDisplay::Key {
    // The exact time differs at each tick, so leaving it in would make the keys unequal and defeat
    // the comparison; what it shows is covered by the fields below.
    RecordingReplayFrame frame; // time set to 0
    QString elapsed;
    QString total;
    // The knob's shift in whole device pixels: a smaller movement would not be worth a new
    // picture.
    long knob = 0;
    double pixelRatio = 1;
    Skin skin = Skin::indigo;

    friend bool operator==(const Key&, const Key&) = default;
};

// The canvas is never shown itself. It has no parent to take a look from, so it gets the
// recording's skin here and is only asked for images.
RecordingReplayCanvasDisplay::RecordingReplayCanvasDisplay(const RecordingReplaySource& source, QWidget* parent)
    : QWidget(parent)
    , source_(source)
    , canvas_(std::make_unique<RecordingReplayCanvas>())
{
    setFixedSize(displaySize);
    setSkinScope(canvas_.get(), source_.skin, source_.skin == Skin::night ? Appearance::dark : Appearance::light);
}

RecordingReplayCanvasDisplay::~RecordingReplayCanvasDisplay() = default;

void RecordingReplayCanvasDisplay::setFrame(const RecordingReplayFrame& frame, double duration)
{
    frame_ = frame;
    duration_ = duration;
    render();
}

// Builds the key of the wanted picture and draws only when it differs from the one shown. Playback
// asks at each tick, and drawing the whole canvas is the costly part: two ticks with equal texts,
// an otherwise equal frame and the same knob pixel share one image.
void RecordingReplayCanvasDisplay::render()
{
    using Rules = RecordingReplayCanvasRules;
    const double ratio = devicePixelRatioF();
    auto key = std::make_unique<Key>();
    key->frame = frame_;
    key->frame.time = 0;
    key->elapsed = Rules::timeLabel(frame_.time);
    key->total = Rules::timeLabel(duration_);
    key->knob = std::lround(Rules::knobShift(Rules::progress(frame_.time, duration_)) * scale * ratio);
    key->pixelRatio = ratio;
    key->skin = source_.skin;
    // shown_ is null until the first picture, so the first call draws.
    if (shown_ && *shown_ == *key) {
        return;
    }
    shown_ = std::move(key);
    canvas_->setInputs(source_, frame_, duration_);
    image_ = canvas_->renderImage(scale * ratio);
    // The image holds scale × ratio pixels per canvas unit. With its ratio set, the painter draws
    // it at logical size: at ratio 2, two image pixels cover one unit of the widget, and
    // paintEvent() needs no scaling.
    image_.setDevicePixelRatio(ratio);
    ++renderCount_;
    update();
}

// Paints the kept image clipped to rounded corners, then a hairline over its edge. The clip is
// lifted first, or it would cut into the line; the half-unit inset puts a pen of width 1 fully
// inside the widget, and the radius shrinks by the same half to stay concentric.
void RecordingReplayCanvasDisplay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.setClipPath(shape);
    painter.drawImage(QPointF(0, 0), image_);
    painter.setClipping(false);
    painter.setPen(QPen(designPalette(this).hairline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
}

void RecordingReplayCanvasDisplay::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // A repaint is enough: the border takes its colour from this widget's palette, while the
        // picture keeps the recording's own skin.
        update();
    } else if (event->type() == QEvent::ScreenChangeInternal) {
        render(); // another pixel ratio
    }
}

// Builds the whole sheet with a picture at position 0 but opens no audio; that waits for the first
// show. timeline_ is made from source_ because the parameter has been moved from by then.
// refresh() comes last, as it writes to widgets from each of the build functions.
RecordingReplayView::RecordingReplayView(RecordingReplaySource source, ReplayWindowServices services, QWidget* parent)
    : QWidget(parent)
    , source_(std::move(source))
    , services_(std::move(services))
    , timeline_(source_)
{
    // The first frame uses the stored length; the measured one replaces it once the audio loads.
    const double stored = source_.recording.duration;
    const RecordingReplaySequence initial(source_.recording, stored, timeline_.contentDuration(stored));
    frame_ = timeline_.presentationFrame(0, initial);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    display_ = new RecordingReplayCanvasDisplay(source_, content);
    display_->setFrame(frame_, initial.contentDuration());
    column->addWidget(display_, 0, Qt::AlignHCenter);
    column->addWidget(buildTransport());

    loadingRow_ = new QWidget(content);
    auto* loading = new QHBoxLayout(loadingRow_);
    loading->setContentsMargins(0, 0, 0, 0);
    loading->setSpacing(8);
    auto* busy = new QProgressBar(loadingRow_);
    busy->setRange(0, 0); // busy
    busy->setTextVisible(false);
    busy->setFixedSize(16, 16);
    loadingText_ = captionLabel(loadingRow_);
    loadingText_->setText(QStringLiteral("正在准备原声与老师语音…"));
    loading->addStretch();
    loading->addWidget(busy, 0, Qt::AlignVCenter);
    loading->addWidget(loadingText_, 0, Qt::AlignVCenter);
    loading->addStretch();
    column->addWidget(loadingRow_);

    errorLine_ = captionLabel(content);
    errorLine_->setWordWrap(true);
    errorLine_->setAlignment(Qt::AlignHCenter);
    column->addWidget(errorLine_);
    column->addWidget(buildExportedRow());
    column->addStretch();

    chrome_ = new SheetChrome(QStringLiteral("记录回放"), subtitle(source_), QStringLiteral("完成"), true,
                              [this] { emit dismissRequested(); }, content, buildFooter(), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chrome_);
    setFixedSize(sheetSize);
    restyle();
    refresh();
}

RecordingReplayView::~RecordingReplayView()
{
    // Does nothing more if the owner has called cleanUp() before.
    cleanUp();
}

// Makes the play button, the two time labels and the slider. The slider counts whole milliseconds,
// so a value of 12500 seeks to 12.5 seconds.
QWidget* RecordingReplayView::buildTransport()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    playButton_ = new QPushButton(row);
    connect(playButton_, &QPushButton::clicked, this, [this] { togglePlayback(); });
    elapsed_ = new QLabel(row);
    total_ = new QLabel(row);
    for (QLabel* label : {elapsed_, total_}) {
        label->setTextFormat(Qt::PlainText);
        label->setFont(fonts::monospaced(12));
        label->setFixedWidth(timeLabelWidth);
        label->setAlignment(Qt::AlignCenter);
    }
    slider_ = new QSlider(Qt::Horizontal, row);
    // Only the user's moves arrive here: refresh() sets the value with the signals blocked.
    connect(slider_, &QSlider::valueChanged, this, [this](int milliseconds) { seek(milliseconds / 1000.0); });
    layout->addWidget(playButton_, 0, Qt::AlignVCenter);
    layout->addWidget(elapsed_, 0, Qt::AlignVCenter);
    layout->addWidget(slider_, 1, Qt::AlignVCenter);
    layout->addWidget(total_, 0, Qt::AlignVCenter);
    return row;
}

QWidget* RecordingReplayView::buildExportedRow()
{
    exportedRow_ = new QWidget;
    auto* layout = new QHBoxLayout(exportedRow_);
    layout->setContentsMargins(0, 0, 0, 0);
    exportedLabel_ = captionLabel(exportedRow_);
    revealButton_ = new QPushButton(QStringLiteral("在文件管理器中显示"), exportedRow_);
    revealButton_->setFont(fonts::style(fonts::TextStyle::caption));
    connect(revealButton_, &QPushButton::clicked, this, [this] {
        // Without a revealer among the services the button does nothing.
        if (exportedPath_ && services_.fileRevealer) {
            services_.fileRevealer->revealFile(*exportedPath_);
        }
    });
    layout->addStretch();
    layout->addWidget(exportedLabel_, 0, Qt::AlignVCenter);
    layout->addWidget(revealButton_, 0, Qt::AlignVCenter);
    layout->addStretch();
    return exportedRow_;
}

// Two pages in a stack, one for choosing an export and one for following it; refresh() picks the
// page from exporting_.
QWidget* RecordingReplayView::buildFooter()
{
    footer_ = new QStackedWidget;

    idleFooter_ = new QWidget;
    auto* idle = new QHBoxLayout(idleFooter_);
    idle->setContentsMargins(0, 0, 0, 0);
    hint_ = captionLabel(idleFooter_);
    hint_->setText(source_.recording.mode == SessionLabel::record
                       ? QStringLiteral("包含原声、开始/结束音效和录后整理；最终结果留出阅读时间。")
                       : QStringLiteral("视频包含开始、加载、结束过程，以及原声和操作提示音。"));
    exportButton_ = new QPushButton(QStringLiteral("导出视频…"), idleFooter_);
    connect(exportButton_, &QPushButton::clicked, this, [this] { chooseExportDestination(); });
    idle->addWidget(hint_, 0, Qt::AlignVCenter);
    idle->addStretch();
    idle->addWidget(exportButton_, 0, Qt::AlignVCenter);

    exportingFooter_ = new QWidget;
    auto* exporting = new QHBoxLayout(exportingFooter_);
    exporting->setContentsMargins(0, 0, 0, 0);
    progressBar_ = new QProgressBar(exportingFooter_);
    // Thousandths, so the bar moves in finer steps than the whole percents of the label beside it.
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedWidth(210);
    progressLabel_ = captionLabel(exportingFooter_);
    cancelExport_ = new QPushButton(QStringLiteral("取消导出"), exportingFooter_);
    connect(cancelExport_, &QPushButton::clicked, this, [this] { cancelExport(); });
    exporting->addWidget(progressBar_, 0, Qt::AlignVCenter);
    exporting->addWidget(progressLabel_, 0, Qt::AlignVCenter);
    exporting->addWidget(cancelExport_, 0, Qt::AlignVCenter);
    exporting->addStretch();

    footer_->addWidget(idleFooter_);
    footer_->addWidget(exportingFooter_);
    return footer_;
}

// Minutes and seconds, cut down to the whole second and without hours: 3725.9 gives 3725, shown as
// 62:05. Negative and non-finite values give 00:00; the check also keeps infinity and NaN out of
// the integer cast, where they have no defined result.
QString RecordingReplayView::timeLabel(double seconds)
{
    const qint64 whole = std::isfinite(seconds) && seconds > 0 ? qint64(seconds) : 0;
    return QString::asprintf("%02lld:%02lld", whole / 60, whole % 60);
}

// Tells how faithful the replay can be, by what was stored: coach recordings are judged by their
// performance, plain ones by their processing trace, and the other two modes share the last text.
QString RecordingReplayView::subtitle(const RecordingReplaySource& source)
{
    switch (source.recording.mode) {
    case SessionLabel::coach:
        return source.performance
                   ? QStringLiteral("按实际听到、思考和回答时刻重建；当时开启朗读的片段使用已保存的原语音，不重新生成。")
                   : QStringLiteral("旧陪练没有保存老师语音与过程时刻，无法准确补回；请用新版本重新录制演示。");
    case SessionLabel::record:
        return source.recording.processingTrace
                   ? QStringLiteral("按录音与最近一次实际整理重建：先听声音，结束后识别、翻译，再显示概要；处理等待按实测时长呈现。")
                   : QStringLiteral("旧记录没有整理过程的时间点。请返回录音重新转写并整理，再导出完整演示。");
    case SessionLabel::interpret:
    case SessionLabel::assist:
        break;
    }
    return QStringLiteral("画面由保存的会话状态和内容重建；旧记录或曾暂停的会话可能存在时间偏差。");
}

// Built anew at each call, because the staging depends on audioDuration_, which loadPlayer() sets
// once the audio is measured. Its times are the single source for the clock, the cues and the
// picture.
RecordingReplaySequence RecordingReplayView::sequence() const
{
    return RecordingReplaySequence(source_.recording, audioDuration_, timeline_.contentDuration(audioDuration_));
}

void RecordingReplayView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // One load per sheet: hiding and showing it again neither repeats a finished load nor retries
    // a failed one.
    if (!loadStarted_) {
        loadStarted_ = true;
        loadTask_.start([this](CancelToken token) { return loadPlayer(token); });
    }
}

// Opens the recording to measure it, mixes a preview if there are speech clips, opens what will be
// played, then writes and opens the cues. A failure up to the player ends the load with an error
// line; a failed cue is only logged. After each wait self is tested before any member is used.
QCoro::Task<> RecordingReplayView::loadPlayer(CancelToken token)
{
    if (player_) {
        co_return;
    }
    QPointer<RecordingReplayView> self(this);
    loadingAudio_ = true;
    refresh();

    std::optional<QString> namedPreview;
    std::optional<QString> failure;
    try {
        // Opening reads the file away from the main thread; the sheet may close meanwhile.
        QCoro::Task<std::unique_ptr<AudioPlayer>> opening = services_.openAudioPlayer(source_.audioPath, token);
        std::unique_ptr<AudioPlayer> measuring = co_await std::move(opening);
        if (!self) {
            co_return;
        }
        CancelledError::throwIf(token);
        const double measured = measuring->duration();
        // Only the length was wanted; playback may use another file, so this player is let go
        // before the next one opens.
        measuring.reset();
        if (!std::isfinite(measured) || measured <= 0) {
            errorText_ = QStringLiteral("这条记录的音频时长无效。");
            loadingAudio_ = false;
            refresh();
            co_return;
        }
        // The recording's own length, not the preview's: the staging and the export are both
        // worked out from it.
        audioDuration_ = measured;
        QString playbackPath = source_.audioPath;
        // Without speech clips the recording is played as it is and no temporary file is made.
        if (!source_.speechAudio.empty()) {
            namedPreview = tempFile(source_.scratchFolder, QStringLiteral("replay-preview-"), QStringLiteral(".m4a"));
            // The source must outlive the build, which may outlive this sheet.
            const auto held = std::make_shared<const RecordingReplaySource>(source_);
            QCoro::Task<> building = RecordingReplayAudio::makePreview(*held, measured, *namedPreview, token);
            co_await std::move(building);
            if (!self) {
                removeQuietly(*namedPreview);
                co_return;
            }
            // From here cleanUp() knows the file. Until this line only this coroutine does, which
            // is why it removes the preview itself when the sheet has gone during the build.
            previewAudioPath_ = namedPreview;
            playbackPath = *namedPreview;
        }
        CancelledError::throwIf(token);
        QCoro::Task<std::unique_ptr<AudioPlayer>> reopening = services_.openAudioPlayer(playbackPath, token);
        std::unique_ptr<AudioPlayer> player = co_await std::move(reopening);
        if (!self) {
            if (namedPreview) {
                removeQuietly(*namedPreview);
            }
            co_return;
        }
        CancelledError::throwIf(token);
        const double playable = player->duration();
        if (!std::isfinite(playable) || playable <= 0) {
            errorText_ = QStringLiteral("这条记录的音频时长无效。");
            loadingAudio_ = false;
            refresh();
            co_return;
        }
        player->prepareToPlay();
        player_ = std::move(player);
        // Set after player_ is in place, since audioChanged() reads player_ without a null test.
        player_->onChanged([this] { audioChanged(); });
    } catch (const std::exception& error) {
        failure = descriptionOf("replay: the audio cannot be opened:", error);
    }
    if (failure) {
        // Covers a preview that failed halfway and was not yet stored in previewAudioPath_. This
        // needs no member, so it comes before the test of self.
        if (namedPreview) {
            removeQuietly(*namedPreview);
        }
        if (!self) {
            co_return;
        }
        if (previewAudioPath_) {
            removeQuietly(*previewAudioPath_);
            previewAudioPath_.reset();
        }
        errorText_ = QStringLiteral("无法打开这条记录的音频：") + *failure;
        loadingAudio_ = false;
        refresh();
        co_return;
    }

    const RecordingReplaySequence replay = sequence();
    // The length of the staged replay, longer than the audio: it runs to the sequence's finish
    // plus the time left for reading. Position, slider and end of playback count in this, not in
    // audioDuration_.
    duration_ = replay.finishTime() + replay.readingTail();
    // Called directly because setPosition(0) returns early when the position is already 0, and the
    // first picture was made from the stored length.
    computeFrame(0);
    for (const auto kind : {RecordingReplayCue::Kind::start, RecordingReplayCue::Kind::stop}) {
        const QString path = tempFile(source_.scratchFolder, QStringLiteral("replay-preview-"), QStringLiteral(".wav"));
        bool written = false;
        std::unique_ptr<AudioPlayer> cue;
        try {
            QCoro::Task<> writing = runOnWorkerThread<void>(
                QStringLiteral("replay cue"), [kind, path](const CancelToken&) { RecordingReplayCue::write(kind, path); },
                token);
            co_await std::move(writing);
            written = true;
            QCoro::Task<std::unique_ptr<AudioPlayer>> opening = services_.openAudioPlayer(path, token);
            std::unique_ptr<AudioPlayer> opened = co_await std::move(opening);
            cue = std::move(opened);
        } catch (const std::exception& error) {
            // The replay plays without this cue; one written is opened again when it is next needed.
            if (!token.isCancelled()) {
                qWarning().noquote() << "replay: the cue cannot be" << (written ? "opened:" : "written:")
                                     << debugText(error);
            }
            cue.reset();
        }
        // The file is not in cuePaths_ yet, so cleanUp() would not find it.
        if (!self || token.isCancelled()) {
            removeQuietly(path);
            co_return;
        }
        // A cue that could not be written gets no entry in cueFiles_, which openCue() takes as
        // nothing to open; the other cue is still tried.
        if (!written) {
            removeQuietly(path);
            continue;
        }
        // An entry here without one in cuePlayers_ marks a cue that is written but not open;
        // openCue() tries it again when playback starts or its moment comes.
        cueFiles_[kind] = path;
        cuePaths_ << path;
        if (cue) {
            cue->prepareToPlay();
            cuePlayers_[kind] = std::move(cue);
        }
    }
    loadingAudio_ = false;
    refresh();
}

// Stops the sound and the clock and keeps position_, from which togglePlayback() goes on. Needs
// player_, which both callers have checked or been called by.
void RecordingReplayView::pause()
{
    player_->pause();
    for (auto& [kind, cue] : cuePlayers_) {
        cue->stop();
    }
    timer_.cancel();
    playbackAnchor_.reset();
    playing_ = false;
}

// A play the audio took and then gave up (the sound server stopped answering, say) ends the
// replay as a play refused at the press does, where the sound stopped: the next press asks the
// sound anew and plays on from there. Before the audio's part the audio has not been asked to
// play by this replay: a failure it still holds is the last play's.
void RecordingReplayView::audioChanged()
{
    const double a = sequence().audioStartTime();
    if (!playing_ || position_ < a || !player_->failure()) {
        return;
    }
    pause();
    // Audio time turned into replay time. With the audio starting at 3 and its sound stopped at
    // 10.2, a position of 13.6 goes back to 13.2; the position is never moved forward here.
    const double stopped = a + player_->currentTime();
    if (stopped < position_) {
        setPosition(std::max(stopped, 0.0));
    }
    errorText_ = audioFailedText;
    refresh();
}

// Pauses, or starts from the current position. The audio is asked first, and playing_ and the
// clock are set only once it has accepted, so a refused play leaves nothing to undo.
void RecordingReplayView::togglePlayback()
{
    if (!player_) {
        return;
    }
    if (playing_) {
        pause();
        refresh();
        return;
    }
    // The last twentieth of a second counts as the end: at 59.96 of 60 the replay starts over
    // instead of ending at once.
    if (position_ >= duration_ - 0.05) {
        seek(0);
    }
    if (errorText_ == audioFailedText) {
        errorText_.reset(); // this press asks the sound anew
    }
    const double a = sequence().audioStartTime();
    // Only within the audio's part is it started here: if it begins at 3, position 5 plays it from
    // 2. Before that part tick() starts it on reaching 3; after it there is only picture left.
    if (a <= position_ && position_ < a + player_->duration()) {
        player_->setCurrentTime(std::max(position_ - a, 0.0));
        if (!player_->play()) {
            errorText_ = audioFailedText;
            refresh();
            return;
        }
    }
    playing_ = true;
    // Put in the past by the current position, so that the time since the anchor is the position:
    // from 12, half a second later reads 12.5.
    playbackAnchor_ = services_.clock.now() - position_;
    // And so for a cue that could not be opened, in time for its place in the replay.
    for (const auto& [kind, path] : cueFiles_) {
        openCue(kind);
    }
    timer_.start([self = QPointer<RecordingReplayView>(this), clock = &services_.clock](CancelToken token) {
        return runClock(self, *clock, token);
    });
    refresh();
}

// Static and given a QPointer because the sheet may be destroyed during the sleep. The sleep's
// result is not needed: the token is tested directly, and tick() reads the clock rather than
// counting wakes, so a late wake costs smoothness but no time.
QCoro::Task<> RecordingReplayView::runClock(QPointer<RecordingReplayView> view, Clock& clock, CancelToken token)
{
    while (!token.isCancelled()) {
        QCoro::Task<bool> sleeping = clock.sleep(tickSeconds, token);
        const bool elapsed = co_await std::move(sleeping);
        (void)elapsed;
        if (token.isCancelled() || !view) {
            co_return;
        }
        const bool ended = view->tick();
        if (ended) {
            co_return;
        }
    }
}

// Advances to the clock's position and returns true at the end. A sound starts in the one tick
// with previous < moment <= next: for a moment of 1.0, the step from 0.98 to 1.02 starts it and
// the next step, from 1.02, does not. A position resting exactly on the audio's start is served by
// togglePlayback() or seek() instead.
bool RecordingReplayView::tick()
{
    const double previous = position_;
    const double elapsed = playbackAnchor_ ? services_.clock.now().secondsSince(*playbackAnchor_) : 0.0;
    const double next = std::min(elapsed, duration_);
    const RecordingReplaySequence replay = sequence();
    const double start = replay.startPressTime();
    const double audio = replay.audioStartTime();
    const double stop = audio + replay.stopOffset();
    if (previous < start && start <= next) {
        playCue(RecordingReplayCue::Kind::start);
    }
    if (previous < audio && audio <= next && player_) {
        player_->setCurrentTime(0);
        player_->play();
    }
    if (previous < stop && stop <= next) {
        playCue(RecordingReplayCue::Kind::stop);
    }
    // Must follow the cues: openCue() notes position_ as the time it was asked, and only a time
    // before the cue's moment lets a cue that opens late still sound.
    setPosition(next);
    if (duration_ <= next) {
        // The clock is not cancelled here, as this runs inside it; the true returned below ends
        // its loop.
        stopAllSound();
        playing_ = false;
        playbackAnchor_.reset();
        refresh();
        return true;
    }
    return false;
}

// Plays the cue from its beginning. If it has no player yet, the opening started here plays it
// once ready, provided its time has not run out.
void RecordingReplayView::playCue(RecordingReplayCue::Kind kind)
{
    const auto found = cuePlayers_.find(kind);
    if (found == cuePlayers_.end()) {
        openCue(kind);
        return;
    }
    found->second->setCurrentTime(0);
    found->second->play();
}

// Must give the same moments as tick() uses, or a cue opened late would start from the wrong
// place.
double RecordingReplayView::cueTime(RecordingReplayCue::Kind kind) const
{
    const RecordingReplaySequence replay = sequence();
    return kind == RecordingReplayCue::Kind::start ? replay.startPressTime()
                                                   : replay.audioStartTime() + replay.stopOffset();
}

void RecordingReplayView::openCue(RecordingReplayCue::Kind kind)
{
    const auto file = cueFiles_.find(kind);
    // Nothing to do after cleanUp(), for a cue without a written file, for one already open, or
    // while an opening is running; so callers may ask as often as they like.
    if (cleanedUp_ || file == cueFiles_.end() || cuePlayers_.contains(kind) || cueOpenings_[kind].isActive()) {
        return;
    }
    const QString path = file->second;
    const double askedAt = position_;
    // The handle cancels the job when the sheet goes: this is touched only while it runs.
    cueOpenings_[kind].start([this, kind, path, askedAt](CancelToken token) -> QCoro::Task<> {
        std::unique_ptr<AudioPlayer> cue;
        try {
            QCoro::Task<std::unique_ptr<AudioPlayer>> opening = services_.openAudioPlayer(path, token);
            std::unique_ptr<AudioPlayer> opened = co_await std::move(opening);
            cue = std::move(opened);
        } catch (const std::exception& error) {
            if (!token.isCancelled()) {
                qWarning().noquote() << "replay: the cue cannot be opened:" << debugText(error);
            }
        }
        // Tested before any member: a cancelled token can mean that the sheet no longer exists.
        if (token.isCancelled()) {
            co_return;
        }
        // Comes before both ways out, the failed one included, since openCue() turns away a kind
        // whose opening is still active.
        cueOpenings_[kind].finish(token);
        if (!cue) {
            co_return; // asked again at its next time
        }
        cue->prepareToPlay();
        AudioPlayer& player = *cue;
        cuePlayers_[kind] = std::move(cue);
        // The replay passed the cue's time while it opened: it sounds from where it would be by
        // now, if it still sounds.
        const double due = cueTime(kind);
        const double late = position_ - due;
        // Due at 10.0 and asked for at 9.98, a cue ready at 10.05 starts 0.05 seconds in. One
        // asked for after its moment stays silent, as does one whose whole length has passed. If
        // it is ready early, late is negative and tick() plays it on time.
        if (playing_ && askedAt < due && late >= 0
            && late < double(RecordingReplayCue::frameCount) / RecordingReplayCue::sampleRate) {
            player.setCurrentTime(late);
            player.play();
        }
    });
}

void RecordingReplayView::stopAllSound()
{
    if (player_) {
        player_->stop();
    }
    for (auto& [kind, cue] : cuePlayers_) {
        cue->stop();
    }
}

// Moves to t, held within the replay, and keeps playing if it was playing. All sound is halted
// first, so that nothing from the old place carries on.
void RecordingReplayView::seek(double t)
{
    const double target = std::min(std::max(t, 0.0), duration_);
    if (player_) {
        player_->pause();
    }
    for (auto& [kind, cue] : cuePlayers_) {
        cue->stop();
    }
    const double a = sequence().audioStartTime();
    if (player_) {
        // Held within the audio: if that begins at 3, target 2 leaves it at 0 and target 10 puts
        // it at 7. At target 2 it stays silent until tick() crosses 3.
        player_->setCurrentTime(std::min(std::max(target - a, 0.0), player_->duration()));
    }
    if (playing_) {
        if (player_ && a <= target && target < a + player_->duration()) {
            player_->play();
        }
        // Moved even when no audio sounds at the target; otherwise the next tick would jump back
        // to the old course.
        playbackAnchor_ = services_.clock.now() - target;
    }
    setPosition(target);
    // setPosition() refreshes only on a change, and the slider and button must also be right when
    // the target equals the old position.
    refresh();
}

void RecordingReplayView::setPosition(double value)
{
    if (value == position_) {
        return;
    }
    position_ = value;
    computeFrame(value);
    refresh();
}

// Draws the picture for replay time t. The display gets the content's length rather than
// duration_, since the canvas shows the content's own time and not the staging around it.
void RecordingReplayView::computeFrame(double t)
{
    const RecordingReplaySequence replay = sequence();
    frame_ = timeline_.presentationFrame(t, replay);
    display_->setFrame(frame_, replay.contentDuration());
}

// Pauses playback, asks for a path and starts the export. A missing file picker and an empty
// answer both count as the user backing out, and change nothing but the pause.
void RecordingReplayView::chooseExportDestination()
{
    if (!player_ || exporting_) {
        return;
    }
    if (playing_) {
        togglePlayback();
    }
    FilePicker::SaveRequest request;
    request.proposedName = proposedFileName(source_.recording.title + QStringLiteral("-回放"), QStringLiteral(".mp4"));
    request.filters = {QStringLiteral("MPEG-4 (*.mp4)")};
    std::optional<QString> chosen = services_.filePicker ? services_.filePicker->savePath(this, request) : std::nullopt;
    if (!chosen || chosen->isEmpty()) {
        return;
    }
    QString path = *chosen;
    // Any case of the ending is accepted: talk.MP4 stays, talk becomes talk.mp4.
    if (!path.endsWith(QStringLiteral(".mp4"), Qt::CaseInsensitive)) {
        path += QStringLiteral(".mp4");
    }
    // Set before the task starts, because runExport() ignores progress that arrives while
    // exporting_ is false.
    exporting_ = true;
    exportProgress_ = 0;
    exportedPath_.reset();
    errorText_.reset();
    refresh();
    exportTask_.start([self = QPointer<RecordingReplayView>(this), path](CancelToken token) {
        return runExport(self, path, token);
    });
}

// Static, with source, duration and export function copied before the first wait, so that the
// export itself does not depend on the sheet. The view is needed only for progress and the
// outcome, and is tested for both.
QCoro::Task<> RecordingReplayView::runExport(QPointer<RecordingReplayView> view, QString path, CancelToken token)
{
    if (!view) {
        co_return;
    }
    const ReplayVideoExport exportVideo = view->services_.exportVideo;
    const RecordingReplaySource source = view->source_;
    const double duration = view->audioDuration_;
    bool cancelled = false;
    std::optional<QString> failure;
    try {
        std::function<void(double)> progress = [view](double value) {
            if (view && view->exporting_) {
                view->exportProgress_ = value;
                view->refresh();
            }
        };
        QCoro::Task<> exporting = exportVideo(source, duration, path, std::move(progress), token);
        co_await std::move(exporting);
    } catch (const CancelledError&) {
        cancelled = true;
    } catch (const std::exception& error) {
        // An error that surfaces after a cancel is most likely its consequence; the user asked to
        // stop and reads that, not a failure.
        if (token.isCancelled()) {
            cancelled = true;
        } else {
            failure = QStringLiteral("导出视频失败：") + descriptionOf("replay: the video export failed:", error);
        }
    }
    if (!view) {
        co_return;
    }
    if (cancelled) {
        view->errorText_ = QStringLiteral("已取消导出。");
    } else if (failure) {
        view->errorText_ = failure;
    } else {
        view->exportedPath_ = path;
    }
    view->exporting_ = false;
    view->refresh();
}

void RecordingReplayView::cancelExport()
{
    // Only asks for the stop. The exporting page stays until runExport() has come back and cleared
    // exporting_.
    exportTask_.cancel();
}

// Ends all work and removes the preview and cue files; a second call returns at once. A load still
// running removes by itself the files it has not yet stored in members.
void RecordingReplayView::cleanUp()
{
    if (cleanedUp_) {
        return;
    }
    // Set first, so that a refresh() or openCue() reached from the steps below does nothing.
    cleanedUp_ = true;
    loadTask_.cancel();
    for (auto& [kind, opening] : cueOpenings_) {
        opening.cancel();
    }
    timer_.cancel();
    playbackAnchor_.reset();
    // Cleared before the player stops, so that an audioChanged() during the stop has no effect.
    playing_ = false;
    if (player_) {
        player_->stop();
    }
    for (auto& [kind, cue] : cuePlayers_) {
        cue->stop();
    }
    for (const QString& path : std::as_const(cuePaths_)) {
        removeQuietly(path);
    }
    cuePaths_.clear();
    exportTask_.cancel();
    if (previewAudioPath_) {
        removeQuietly(*previewAudioPath_);
        previewAudioPath_.reset();
    }
}

// Writes the whole state into the widgets, so callers change members and need not know which
// widget shows them. Emits stateChanged() at each call, whether or not anything differs.
void RecordingReplayView::refresh()
{
    if (cleanedUp_) {
        return;
    }
    const bool transport = player_ && !exporting_;
    playButton_->setText(playing_ ? QStringLiteral("暂停") : QStringLiteral("播放"));
    playButton_->setIcon(QIcon(Symbols::pixmap(playing_ ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"),
                                               labelColors(this).primary, 14, devicePixelRatioF())));
    playButton_->setEnabled(transport);
    elapsed_->setText(timeLabel(position_));
    total_->setText(timeLabel(duration_));
    {
        // Without this, setting the value would reach seek(), which halts and restarts the sound,
        // at each tick.
        const QSignalBlocker blocker(slider_);
        // At least 10 milliseconds, so the range is not empty before the length is known. Set
        // before the value, which would otherwise be cut to the old range.
        slider_->setRange(0, int(std::lround(std::max(duration_, 0.01) * 1000)));
        // A handle the user holds is left alone, or playback would pull it away.
        if (!slider_->isSliderDown()) {
            slider_->setValue(int(std::lround(position_ * 1000)));
        }
    }
    slider_->setEnabled(transport);
    loadingRow_->setVisible(loadingAudio_);
    errorLine_->setVisible(errorText_.has_value());
    errorLine_->setText(errorText_.value_or(QString()));
    // An error takes precedence: the exported row shows only when there is none.
    exportedRow_->setVisible(!errorText_ && exportedPath_);
    exportedLabel_->setText(exportedPath_ ? QStringLiteral("已导出：") + QFileInfo(*exportedPath_).fileName()
                                          : QString());
    footer_->setCurrentWidget(exporting_ ? exportingFooter_ : idleFooter_);
    // The bar rounds while the label rounds down: 0.4256 sets the bar to 426 and the label to 42%,
    // and 0.996 still reads 99%, so 100% appears only at 1.0.
    progressBar_->setValue(int(std::lround(std::clamp(exportProgress_, 0.0, 1.0) * 1000)));
    progressLabel_->setText(QStringLiteral("导出中 ") + QString::number(qint64(std::floor(exportProgress_ * 100)))
                            + QStringLiteral("%"));
    exportButton_->setEnabled(bool(player_));
    // The sheet cannot be finished during an export; cancelling comes first.
    chrome_->setDoneEnabled(!exporting_);
    emit stateChanged();
}

// These labels carry palettes of their own, whose set colours do not follow a new theme, so the
// colours are looked up again at each palette change.
void RecordingReplayView::restyle()
{
    const LabelColors labels = labelColors(this);
    QPalette negative = errorLine_->palette();
    negative.setColor(QPalette::WindowText, designPalette(this).negative);
    errorLine_->setPalette(negative);
    QPalette secondary = hint_->palette();
    secondary.setColor(QPalette::WindowText, labels.secondary);
    hint_->setPalette(secondary);
    loadingText_->setPalette(secondary);
}

void RecordingReplayView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A palette change can arrive while the constructor is still building; chrome_ is made after
    // the labels restyle() touches. refresh() is needed too, because the play icon is a pixmap
    // drawn in the label colour.
    if (event->type() == QEvent::PaletteChange && chrome_) {
        restyle();
        refresh();
    }
}

} // namespace aurelin
