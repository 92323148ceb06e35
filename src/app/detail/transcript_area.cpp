/*
 * Shows one recording as a column: a processing panel, a view switch, an error banner and one
 * content widget that fills the rest. The rules at the top work only on the values passed in; the
 * widget gathers those values, asks the rules and applies the answers. Signals from the view model
 * and the window state lead to refresh(), which can run any number of times and replaces the
 * content widget when its kind changes, or for some kinds when what it shows does. Level and
 * duration changes are too frequent for that and go to the stage alone.
 */
#include "app/detail/transcript_area.h"

#include "app/detail/processing_panel.h"
#include "app/detail/session_stage.h"
#include "audio/capture/readiness.h"
#include "records/enumerations.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/live/live_engine.h"
#include "session/passes/transcript_passes.h"
#include "views/captions/caption_stream_view.h"
#include "views/controls/filled_action_button.h"
#include "views/controls/recording_transcript_view.h"
#include "views/lanes/lane_cards_view.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace aurelin {

namespace {

// banner() matches these two as prefixes, so more text may follow them, but the wording has to
// agree with the messages stored in recordings.
const QString interruptedNote = QStringLiteral("同传中途断过连接");
const QString recognitionStoppedNote = QStringLiteral("原文识别中途停了");

QLabel* plainLabel(QWidget* parent, fonts::TextStyle style)
{
    auto* label = new QLabel(parent);
    // Keeps angle brackets in a message from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(fonts::style(style));
    return label;
}

} // namespace

bool TranscriptAreaRules::showsProcessingPanel(const RecordingEntry& recording, bool isManualRecording)
{
    return recording.mode == SessionLabel::record && !isManualRecording;
}

bool TranscriptAreaRules::showsViewSwitch(const RecordingEntry& recording, bool isDebugModeEnabled)
{
    return !recording.segments.empty() && isDebugModeEnabled;
}

// Gives the note to show, or nothing when there is none. The two interruption notes are held back
// when the audio is stored or the live session is still finishing. For example, a recording
// without an audio path whose message begins with recognitionStoppedNote shows no banner during
// finishing and shows one afterwards, while any other message shows in both cases.
std::optional<TranscriptAreaRules::Banner> TranscriptAreaRules::banner(const RecordingEntry& recording,
                                                                        bool isFinishingLiveSession)
{
    if (!recording.errorMessage || recording.errorMessage->isEmpty()) {
        return std::nullopt;
    }
    const QString& note = *recording.errorMessage;
    if ((note.startsWith(interruptedNote) || note.startsWith(recognitionStoppedNote))
        && (recording.relativeAudioPath.has_value() || isFinishingLiveSession)) {
        return std::nullopt;
    }
    return Banner{note, Readiness::isPermissionDenial(note)};
}

QString TranscriptAreaRules::checkButtonTitle(InputDiagnosticsReport::Status status)
{
    return status == InputDiagnosticsReport::Status::checking ? QStringLiteral("检查中") : QStringLiteral("检查权限");
}

// Disabled in the same state in which checkButtonTitle() changes the title, so the two have to be
// changed together.
bool TranscriptAreaRules::checkButtonEnabled(InputDiagnosticsReport::Status status)
{
    return status != InputDiagnosticsReport::Status::checking;
}

// The first match wins, so the order matters. A running manual recording shows its stage even if
// segments exist, an empty recording never reaches the transcript kinds, and a record-mode
// recording gets its stored transcript whatever the view setting. With debug mode off, a view left
// on lanes still gives the caption stream.
TranscriptAreaRules::Content TranscriptAreaRules::content(const RecordingEntry& recording, const Flags& flags)
{
    // An empty selection equals no ID, so without a selection the recording stage does not show.
    if (flags.isManualRecording && flags.selectedRecordingID == recording.id) {
        return Content::recordingStage;
    }
    if (recording.segments.empty()) {
        return flags.isLiveOnAir ? Content::liveWaitingStage : Content::placeholder;
    }
    if (recording.mode == SessionLabel::record) {
        return Content::storedTranscript;
    }
    if (flags.transcriptView == WindowState::TranscriptView::lanes && flags.isDebugModeEnabled) {
        return Content::laneCards;
    }
    return Content::captionStream;
}

// While this recording is being processed, the texts come from its trace and are empty until there
// is one, so an earlier result does not pass for the new one. With another recording in process,
// or none, the stored texts are used.
TranscriptAreaRules::StoredTexts TranscriptAreaRules::storedTexts(const RecordingEntry& recording,
                                                                  const std::optional<QUuid>& fileProcessingRecordingID)
{
    if (fileProcessingRecordingID == recording.id) {
        if (!recording.processingTrace) {
            return {};
        }
        return {recording.processingTrace->sourceText, recording.processingTrace->translatedText};
    }
    return {recording.sourceText, recording.translatedText};
}

// The audio path decides between two forms. Without one, the mode's own symbol, title and blurb
// describe a session that has not begun. With one, the title says that the session is saved, and
// the message is the recording's error if it has one, else advice that depends on the mode.
EmptyState::Content TranscriptAreaRules::placeholder(const RecordingEntry& recording, const ModeFace& face)
{
    EmptyState::Content content;
    content.tint = EmptyState::secondaryTint;
    if (!recording.relativeAudioPath) {
        content.symbol = face.symbol;
        content.title = face.title + QStringLiteral("还没开始");
        content.message = face.blurb;
        return content;
    }
    content.symbol = QStringLiteral("waveform");
    content.title = thisSessionWord(recording.mode) + QStringLiteral("已保存");
    if (recording.errorMessage) {
        content.message = *recording.errorMessage;
    } else if (recording.mode == SessionLabel::record) {
        content.message = QStringLiteral("音频已保存，尚未整理。点击下方按钮识别整段音频，翻译并生成概要总结。");
    } else {
        content.message = QStringLiteral("还没有字幕。点击下方按钮识别并翻译整段音频，音频会保留。");
    }
    return content;
}

bool TranscriptAreaRules::placeholderHasAction(const RecordingEntry& recording)
{
    return recording.relativeAudioPath.has_value();
}

// Names the action while idle and the current stage while transcribing. Between the start and the
// first stage there is no stage to name, so a general title fills the gap.
QString TranscriptAreaRules::placeholderActionTitle(SessionLabel mode, bool isTranscribingSelectedRecording,
                                                    const std::optional<RecordingProcessingStage>& stage)
{
    if (!isTranscribingSelectedRecording) {
        return mode == SessionLabel::record ? QStringLiteral("转写并整理") : QStringLiteral("转写这段音频");
    }
    return stage ? title(*stage) : QStringLiteral("整理中…");
}

// The banner's tinted, rounded ground.
class TranscriptArea::BannerFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The colour is looked up at each paint, so a repaint is enough to follow a new skin.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(path, withOpacity(designPalette(this).negative, 0.1));
    }
};

TranscriptArea::TranscriptArea(TranslatorViewModel& viewModel, WindowState& windowState, RecordingEntry recording,
                               std::function<bool()> isAssisting, QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel)
    , windowState_(windowState)
    , recording_(std::move(recording))
    , isAssisting_(std::move(isAssisting))
    , operations_(CaptionStreamOperations::of(viewModel, windowState))
{
    // The order of the rows is the order in which they are added: panel, switch, banner. The
    // content comes last because replaceContent() appends it, so a new fixed row has to be added
    // before the first refresh().
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    processing_ = new ProcessingPanel(viewModel_, this);
    column_->addWidget(processing_);
    buildSwitch();
    buildBanner();

    // With this as the context object, Qt drops the connection when the area is destroyed, so the
    // lambda cannot run on a dead area.
    connect(&viewModel_, &TranslatorViewModel::changed, this, [this](TranslatorViewModel::Field field) {
        using Field = TranslatorViewModel::Field;
        // Settings are handled twice: the colours here, then the regions through the switch below.
        if (field == Field::settings) {
            restyle(); // the skin
        }
        switch (field) {
        case Field::inputLevel:
        case Field::activeSessionDuration:
            refreshStage(); // many times a second: the stage alone follows them
            break;
        // What the regions read; the live session's many other fields leave the area alone.
        case Field::settings:
        case Field::isDebugModeEnabled:
        case Field::recordings:
        case Field::selectedRecordingID:
        case Field::mode:
        case Field::fileProcessingRecordingID:
        case Field::fileProcessingStage:
        case Field::isTranscribingSelectedRecording:
        case Field::isPlayingSelectedRecording:
        case Field::playbackTime:
        case Field::playbackDuration:
        case Field::isManualRecording:
        case Field::isStoppingManualRecording:
        case Field::isLiveInterpreting:
        case Field::isStartingSession:
        case Field::isLivePaused:
        case Field::isCoachSession:
        case Field::activeRecordingID:
        case Field::inputDiagnostics:
        case Field::soundSettingsNotice:
        case Field::liveTranscript:
        case Field::captionBlocks:
        case Field::autoAssistSkippedSentenceIDs:
            refresh();
            break;
        // Only the lane cards read these sentences. With other content shown, refreshLaneCards()
        // returns at once.
        case Field::laneSentences:
            refreshLaneCards();
            break;
        default:
            break;
        }
    });
    connect(&windowState_, &WindowState::changed, this, [this](WindowState::Property property) {
        if (property == WindowState::Property::transcriptView) {
            refresh();
        }
    });
    // Both calls write to the row widgets without testing for null, so they have to come after the
    // build functions.
    refresh();
    restyle();
}

TranscriptArea::~TranscriptArea() = default;

void TranscriptArea::setCaptionStreamOperations(CaptionStreamOperations operations)
{
    operations_ = std::move(operations);
    // The operations are not part of the sources that refresh() compares. Without this reset it
    // would find the sources equal and leave the old operations in the stream.
    fedSources_.reset();
    refresh();
}

void TranscriptArea::buildSwitch()
{
    switchRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(switchRow_);
    row->setContentsMargins(sideInset, 12, sideInset, 0);
    row->setSpacing(0);
    auto* group = new QButtonGroup(switchRow_);
    group->setExclusive(true);
    auto segment = [&](const QString& title, WindowState::TranscriptView view) {
        auto* button = new QPushButton(title, switchRow_);
        button->setCheckable(true);
        button->setFont(fonts::style(fonts::TextStyle::callout));
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        group->addButton(button);
        // The click only writes the window state, whose change signal then runs refresh(). Setting
        // a check mark from code does not emit clicked, so refresh() cannot write the view back
        // and start a loop.
        connect(button, &QPushButton::clicked, this, [this, view] { windowState_.setTranscriptView(view); });
        row->addWidget(button, 0, Qt::AlignVCenter);
        return button;
    };
    captionsButton_ = segment(QStringLiteral("字幕"), WindowState::TranscriptView::captions);
    lanesButton_ = segment(QStringLiteral("分道"), WindowState::TranscriptView::lanes);
    row->addStretch(1);
    lanesExplanation_ = plainLabel(switchRow_, fonts::TextStyle::caption);
    lanesExplanation_->setText(QStringLiteral("每句一张卡，列出各条管线的产出、耗时和花费"));
    row->addWidget(lanesExplanation_, 0, Qt::AlignVCenter);
    column_->addWidget(switchRow_);
}

// The margins belong to banner_ and the tint to the frame inside it. Hiding banner_ therefore also
// removes the 16 above the frame, and hiding permissionActions_ shrinks the frame to the note.
void TranscriptArea::buildBanner()
{
    banner_ = new QWidget(this);
    auto* outer = new QVBoxLayout(banner_);
    outer->setContentsMargins(sideInset, 16, sideInset, 0);
    auto* frame = new BannerFrame(banner_);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(12, 12, 12, 12);
    inner->setSpacing(8);

    auto* noteRow = new QHBoxLayout;
    noteRow->setSpacing(6);
    bannerIcon_ = new QLabel(frame);
    noteRow->addWidget(bannerIcon_, 0, Qt::AlignTop);
    bannerNote_ = plainLabel(frame, fonts::TextStyle::callout);
    bannerNote_->setWordWrap(true);
    bannerNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    noteRow->addWidget(bannerNote_, 1);
    inner->addLayout(noteRow);

    permissionActions_ = new QWidget(frame);
    auto* actions = new QVBoxLayout(permissionActions_);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    auto* settings = new QPushButton(QStringLiteral("打开声音设置"), permissionActions_);
    settings->setFont(fonts::style(fonts::TextStyle::callout));
    connect(settings, &QPushButton::clicked, this, [this] { viewModel_.openInputPrivacySettings(); });
    soundSettingsButton_ = settings;
    auto* check = new QPushButton(permissionActions_);
    check->setFont(fonts::style(fonts::TextStyle::callout));
    connect(check, &QPushButton::clicked, this, [this] {
        // Asked again at the click, because the button's enabled state is only as recent as the
        // last refresh().
        if (TranscriptAreaRules::checkButtonEnabled(viewModel_.inputDiagnostics().status)) {
            viewModel_.runInputDiagnostics();
        }
    });
    checkButton_ = check;
    buttons->addWidget(settings);
    buttons->addWidget(check);
    buttons->addStretch(1);
    actions->addLayout(buttons);
    permissionCaption_ = plainLabel(permissionActions_, fonts::TextStyle::caption);
    permissionCaption_->setWordWrap(true);
    actions->addWidget(permissionCaption_);
    inner->addWidget(permissionActions_);

    outer->addWidget(frame);
    column_->addWidget(banner_);
}

// The result may refer to an entry in the view model's list, so use it within the current call and
// do not store it. If the ID is not in the list, the copy given at construction is returned.
const RecordingEntry& TranscriptArea::recording() const
{
    // The list's copy is the one that changes; read in place, so that a long session's rows are
    // neither copied nor compared on every change.
    for (const RecordingEntry& entry : viewModel_.recordings()) {
        if (entry.id == recording_.id) {
            return entry;
        }
    }
    return recording_;
}

// Works out every region from the current state, so callers need not say what changed. The
// previous state matters only for deciding whether the content widget can stay and whether it must
// be fed again.
void TranscriptArea::refresh()
{
    const RecordingEntry& recording = this->recording();
    processing_->setVisible(TranscriptAreaRules::showsProcessingPanel(recording, viewModel_.isManualRecording()));
    // isVisibleTo() answers as if the area itself were on screen. isVisible() would be false
    // during the call from the constructor, and the panel would miss its first refresh.
    if (processing_->isVisibleTo(this)) {
        processing_->refresh(recording);
    }

    const bool debug = viewModel_.isDebugModeEnabled();
    const auto view = windowState_.transcriptView();
    switchRow_->setVisible(TranscriptAreaRules::showsViewSwitch(recording, debug));
    // In an exclusive group the checked button ignores setChecked(false), and checking the other
    // one is what releases it. Going from captions to lanes, this line does nothing and the next
    // one switches both.
    captionsButton_->setChecked(view == WindowState::TranscriptView::captions);
    lanesButton_->setChecked(view == WindowState::TranscriptView::lanes);
    lanesExplanation_->setVisible(view == WindowState::TranscriptView::lanes);

    const auto banner = TranscriptAreaRules::banner(recording, viewModel_.passes().isFinishingLiveSession());
    banner_->setVisible(banner.has_value());
    if (banner) {
        bannerNote_->setText(banner->note);
        permissionActions_->setVisible(banner->offersPermissionActions);
        const auto status = viewModel_.inputDiagnostics().status;
        checkButton_->setText(TranscriptAreaRules::checkButtonTitle(status));
        checkButton_->setEnabled(TranscriptAreaRules::checkButtonEnabled(status));
        // Without a settings program to open, the caption says which one to install.
        permissionCaption_->setText(
            viewModel_.soundSettingsNotice().value_or(QStringLiteral("在声音设置里改好后立即生效，可以点「检查权限」确认。")));
    }

    TranscriptAreaRules::Flags flags;
    flags.isManualRecording = viewModel_.isManualRecording();
    const RecordingEntry* selected = viewModel_.selectedRecording();
    flags.selectedRecordingID = selected ? std::optional(selected->id) : std::nullopt;
    flags.isLiveOnAir = viewModel_.isLiveOnAir(recording.id);
    flags.isDebugModeEnabled = debug;
    flags.transcriptView = view;
    const auto kind = TranscriptAreaRules::content(recording, flags);

    // Forgets what the stream was fed as soon as other content is due. A stream built later starts
    // empty and must be fed even if the sources have not changed since.
    if (kind != TranscriptAreaRules::Content::captionStream) {
        captionInputs_.reset();
        fedSources_.reset();
    }
    switch (kind) {
    case TranscriptAreaRules::Content::recordingStage:
    case TranscriptAreaRules::Content::liveWaitingStage:
        // Both stages use the same widget class, yet going from one to the other builds a new
        // widget. It starts with default content, which refreshStage() replaces right below.
        if (!contentBuilt_ || kind != contentKind_) {
            replaceContent(new SessionStage({}, this), kind);
        }
        refreshStage();
        break;
    case TranscriptAreaRules::Content::placeholder: {
        const auto content = TranscriptAreaRules::placeholder(
            recording, ModeFace::of(isAssisting_ ? isAssisting_() : viewModel_.mode() == AppMode::assist,
                                     viewModel_.mode()));
        const bool hasAction = TranscriptAreaRules::placeholderHasAction(recording);
        // The button is handed over at construction, so its coming or going also needs a new
        // widget, as when audio is stored while the placeholder shows. After other content was
        // shown, placeholderButton_ may still point to the old button; the test of the kind comes
        // first and leads to the reset below before the pointer is used.
        if (!contentBuilt_ || kind != contentKind_ || hasAction != (placeholderButton_ != nullptr)) {
            placeholderButton_ = nullptr;
            if (hasAction) {
                const auto process = [this] {
                    // The selection is looked up at the click and not when the button is made.
                    // Without a selection the click does nothing.
                    if (const RecordingEntry* selected = viewModel_.selectedRecording()) {
                        viewModel_.recordingsLibrary().processSavedRecording(selected->id, true);
                    }
                };
                placeholderButton_ = new FilledActionButton(QString(), QStringLiteral("text.bubble"), &Palette::accent,
                                                            false, false, process);
            }
            replaceContent(new EmptyState(content, placeholderButton_, this), kind);
        } else if (!(placeholder()->content().title == content.title
                     && placeholder()->content().message == content.message
                     && placeholder()->content().symbol == content.symbol)) {
            // The widget stays and takes the new content, so the button is kept. The tint need not
            // be compared, since the rule gives the same one each time.
            placeholder()->setContent(content);
        }
        if (placeholderButton_) {
            // Set on every pass, for new and kept buttons alike, because the processing stage
            // moves on while the placeholder stays in place.
            placeholderButton_->setText(TranscriptAreaRules::placeholderActionTitle(
                recording.mode, viewModel_.isTranscribingSelectedRecording(), viewModel_.fileProcessingStage()));
            placeholderButton_->setEnabled(!viewModel_.passes().isBusy());
        }
        break;
    }
    case TranscriptAreaRules::Content::storedTranscript: {
        const auto texts = TranscriptAreaRules::storedTexts(recording, viewModel_.fileProcessingRecordingID());
        // The view takes its texts at construction, so new texts need a new view, which starts at
        // the top again. The comparison keeps other changes, such as the playback time, from
        // throwing away the reader's scroll position.
        if (!contentBuilt_ || kind != contentKind_ || texts != shownTexts_) {
            auto* scroll = new QScrollArea(this);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll->viewport()->setAutoFillBackground(false);
            scroll->setWidget(new RecordingTranscriptView(texts.source, texts.translation));
            shownTexts_ = texts;
            replaceContent(scroll, kind);
        }
        break;
    }
    case TranscriptAreaRules::Content::laneCards:
        if (!contentBuilt_ || kind != contentKind_) {
            replaceContent(new LaneCardsView(this), kind);
        }
        // Also runs for cards that stay, since the settings they show can change without a change
        // of the sentences.
        refreshLaneCards();
        break;
    case TranscriptAreaRules::Content::captionStream: {
        if (!contentBuilt_ || kind != contentKind_) {
            replaceContent(new CaptionStreamView(this), kind);
            // Nothing has been given to the new stream yet, so the comparison below has to find a
            // difference.
            fedSources_.reset();
        }
        // Several fields change together during a live session: the stream is fed once per
        // change of what it shows.
        CaptionStreamSources sources = CaptionStreamSources::of(viewModel_, recording);
        if (!fedSources_ || !(*fedSources_ == sources)) {
            captionInputs_ = captionStreamInputs(sources, operations_);
            // Moved only after the inputs have been made from the sources.
            fedSources_ = std::move(sources);
            captionStream()->setInputs(*captionInputs_);
        }
        break;
    }
    }
    // The texts are not held while other content shows. On the way back the change of kind builds
    // a new view in any case.
    if (kind != TranscriptAreaRules::Content::storedTranscript) {
        shownTexts_.reset();
    }
}

void TranscriptArea::refreshLaneCards()
{
    LaneCardsView* cards = laneCards();
    if (!cards) {
        return;
    }
    LaneCardsView::Inputs inputs;
    inputs.sentences = viewModel_.laneSentences();
    // Asked at each paint of a card: the runner announces nothing.
    TranslatorViewModel* viewModel = &viewModel_;
    // Holds the view model and not the area. Old cards waiting for their deferred deletion
    // therefore depend on the view model alone, which has to outlive them.
    inputs.runs = [viewModel](const QString& key) { return viewModel->lanes().runs(key); };
    inputs.settings = viewModel_.settings();
    inputs.labelsChannels = viewModel_.passes().laneSentencesLabelChannels();
    inputs.bottomAnchor = QStringLiteral("lane-cards-bottom");
    cards->setInputs(std::move(inputs));
}

LaneCardsView* TranscriptArea::laneCards() const
{
    return contentKind_ == TranscriptAreaRules::Content::laneCards ? static_cast<LaneCardsView*>(content_) : nullptr;
}

// Runs on every level and duration change, and from refresh() once a stage is in place. With other
// content stage() gives null and the call ends. The whole content is worked out anew each time,
// because the pause state and the health of the two channels can change while the same stage stays
// up.
void TranscriptArea::refreshStage()
{
    SessionStage* shown = stage();
    if (!shown) {
        return;
    }
    if (contentKind_ == TranscriptAreaRules::Content::recordingStage) {
        shown->setContent(SessionStageContent::recordingStage());
    } else {
        const LiveEngine& live = viewModel_.live();
        const QString footnote = SessionStageContent::waitingFootnote(
            isAssisting_ ? isAssisting_() : viewModel_.mode() == AppMode::assist, viewModel_.isSessionActive(),
            live.health(CaptureChannel::microphone), live.health(CaptureChannel::system));
        shown->setContent(SessionStageContent::liveWaitingStage(viewModel_.isStartingSession(),
                                                                viewModel_.isLivePaused(), footnote));
    }
    shown->setDuration(viewModel_.activeSessionDuration());
    shown->setLevel(viewModel_.inputLevel());
}

// Makes widget the content and retires the old one. The old widget is hidden at once, so that the
// two do not overlap, but deleted only from the event loop: the call can be a result of a click on
// the placeholder's button, which must survive its own handler.
void TranscriptArea::replaceContent(QWidget* widget, TranscriptAreaRules::Content kind)
{
    if (content_) {
        column_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    content_ = widget;
    // Has to change together with content_, because the accessors below choose their cast by the
    // kind.
    contentKind_ = kind;
    contentBuilt_ = true;
    // The rows above have no stretch, so the content takes the height they leave.
    column_->addWidget(content_, 1);
    content_->show();
}

// The cast is unchecked and relies on the kind set by replaceContent(). A new kind that shows a
// SessionStage has to be added here, or refreshStage() will pass it by.
SessionStage* TranscriptArea::stage() const
{
    const bool isStage = contentKind_ == TranscriptAreaRules::Content::recordingStage
                         || contentKind_ == TranscriptAreaRules::Content::liveWaitingStage;
    return isStage ? static_cast<SessionStage*>(content_) : nullptr;
}

EmptyState* TranscriptArea::placeholder() const
{
    return contentKind_ == TranscriptAreaRules::Content::placeholder ? static_cast<EmptyState*>(content_) : nullptr;
}

// The content is the scroll area, and the transcript view is the widget inside it. Null is tested
// here because widget() is called on the pointer; the other accessors simply pass a null through
// their cast.
RecordingTranscriptView* TranscriptArea::storedTranscript() const
{
    if (contentKind_ != TranscriptAreaRules::Content::storedTranscript || !content_) {
        return nullptr;
    }
    return static_cast<RecordingTranscriptView*>(static_cast<QScrollArea*>(content_)->widget());
}

CaptionStreamView* TranscriptArea::captionStream() const
{
    return contentKind_ == TranscriptAreaRules::Content::captionStream ? static_cast<CaptionStreamView*>(content_)
                                                                        : nullptr;
}

// Renews the colours that are stored in child widgets and so do not follow a skin by themselves.
// The icon is a finished pixmap, drawn for one colour and one pixel ratio, and has to be drawn
// again. The banner's ground is not handled here, since BannerFrame reads its colour when
// painting.
void TranscriptArea::restyle()
{
    const Palette palette = designPalette(this);
    const LabelColors labels = labelColors(this);
    bannerIcon_->setPixmap(Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), palette.negative, 14,
                                           devicePixelRatioF()));
    setRoleColor(*bannerNote_, QPalette::WindowText, palette.negative);
    setRoleColor(*soundSettingsButton_, QPalette::ButtonText, palette.negative);
    setRoleColor(*checkButton_, QPalette::ButtonText, palette.negative);
    setRoleColor(*permissionCaption_, QPalette::WindowText, withOpacity(palette.negative, 0.75));
    setRoleColor(*lanesExplanation_, QPalette::WindowText, labels.tertiary);
}

void TranscriptArea::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // restyle() recolours the children and not the area's own palette, so answering this event
    // does not raise it again.
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

} // namespace aurelin
