#include "app/detail/recording_menu.h"

#include "app/detail/deck_rules.h"
#include "app/detail/recording_exports.h"
#include "app/sheets/replay_opening.h"
#include "app/window_state.h"
#include "base/text.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/library/revalidation_source.h"
#include "session/passes/transcript_passes.h"
#include "views/clipboard.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"

#include <QActionGroup>
#include <QEvent>
#include <QMenu>
#include <QStyleOptionMenuItem>

namespace aurelin {

namespace {

constexpr double largeSymbol = 22;

QIcon symbolIcon(const QString& name, const QColor& colour, double size, const QWidget* widget)
{
    return QIcon(Symbols::pixmap(name, colour, size, widget->devicePixelRatioF()));
}

// A menu whose destructive item reads in red while it is enabled; a disabled one keeps the
// style's disabled look.
class RecordingMenu : public QMenu {
public:
    using QMenu::QMenu;

    QAction* destructive = nullptr;

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override
    {
        QMenu::initStyleOption(option, action);
        if (action == nullptr || action != destructive || !action->isEnabled()) {
            return;
        }
        const QColor red = labelColors(this).red;
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
                option->palette.setColor(group, role, red);
            }
        }
    }
};

} // namespace

bool recordingHasText(const RecordingEntry& recording)
{
    if (!text::trimmed(recording.translatedText).isEmpty()) {
        return true;
    }
    return !recording.sourceText.isEmpty();
}

ReplayableRecording replayableRecording(const TranslatorViewModel& viewModel, const RecordingEntry& recording)
{
    ReplayableRecording replayable(recording);
    // A file removed behind the program's back leaves the entry's path in place.
    replayable.audioFileExists = recording.relativeAudioPath.has_value()
                                 && viewModel.recordingsLibrary().audioFile(recording).has_value();
    return replayable;
}

bool recordingReplayable(const ReplayableRecording& recording, bool canOpenRecordingReplay)
{
    return recording.relativeAudioPath.has_value() && recording.audioFileExists && canOpenRecordingReplay
           && recording.status != RecordingStatus::recording;
}

std::optional<QString> deletionHeldBack(bool isBusy)
{
    if (!isBusy) {
        return std::nullopt;
    }
    return QStringLiteral("正在录音、收尾或转写，结束后才能删除。");
}

void applyDeletionRule(QAction& item, bool isBusy)
{
    const std::optional<QString> reason = deletionHeldBack(isBusy);
    item.setEnabled(!reason);
    item.setToolTip(reason.value_or(QString()));
}

RecordingMenuState RecordingMenuState::of(const RecordingEntry& recording, bool hasOutstandingTranslations,
                                          bool isBusy, bool hasAPIKey)
{
    RecordingMenuState state;
    state.transcribe =
        DeckRules::transcribeAction({}, recording.relativeAudioPath.has_value(), hasAPIKey, isBusy, false).enabled;
    state.retry = hasOutstandingTranslations;
    state.copy = recordingHasText(recording);
    state.exportMarkdown = state.copy;
    state.exportAudio = recording.relativeAudioPath.has_value();
    state.remove = !deletionHeldBack(isBusy);
    state.checked = recording.feedback;
    return state;
}

RecordingMenuButton::RecordingMenuButton(TranslatorViewModel& viewModel, WindowState& windowState,
                                         RecordingExports& exports, RecordingEntry recording, QWidget* parent)
    : QToolButton(parent)
    , viewModel_(viewModel)
    , windowState_(windowState)
    , exports_(exports)
    , recording_(std::move(recording))
{
    setToolTip(QStringLiteral("更多操作"));
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setIconSize(QSize(int(largeSymbol), int(largeSymbol)));
    build();
    applyIcon();
}

void RecordingMenuButton::build()
{
    auto* menu = new RecordingMenu(this);
    menu_ = menu;
    items_.transcribe = menu_->addAction(QStringLiteral("转写 / 转译"));
    connect(items_.transcribe, &QAction::triggered, this, [this] {
        if (const RecordingEntry* selected = viewModel_.selectedRecording()) {
            viewModel_.recordingsLibrary().processSavedRecording(selected->id, true);
        }
    });
    menu_->addSeparator();
    items_.retry = menu_->addAction(QStringLiteral("重试失败的翻译"));
    connect(items_.retry, &QAction::triggered, this, [this] { viewModel_.passes().retryFailedTranslations(); });
    menu_->addSeparator();

    menu_->addSection(QStringLiteral("这次效果"));
    rating_ = new QActionGroup(menu_);
    rating_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    items_.good = menu_->addAction(QStringLiteral("好"));
    items_.bad = menu_->addAction(QStringLiteral("差（留作分析样本）"));
    for (QAction* option : {items_.good, items_.bad}) {
        option->setCheckable(true);
        rating_->addAction(option);
    }
    // The group has already toggled the check; the rating decides from the recording as shown.
    connect(items_.good, &QAction::triggered, this, [this] { rate(RecordingFeedback::good); });
    connect(items_.bad, &QAction::triggered, this, [this] { rate(RecordingFeedback::bad); });
    menu_->addSeparator();

    items_.rename = menu_->addAction(QStringLiteral("重命名…"));
    connect(items_.rename, &QAction::triggered, this, [this] {
        windowState_.setRenameText(current().title);
        windowState_.setRenameTarget(current());
    });
    menu_->addSeparator();

    items_.copy = menu_->addAction(QStringLiteral("复制文字"));
    connect(items_.copy, &QAction::triggered, this, [this] {
        if (const auto markdown = viewModel_.recordingsLibrary().selectedTranscriptMarkdown()) {
            copyPlainText(*markdown);
        }
    });
    items_.exportMarkdown = menu_->addAction(QStringLiteral("导出 Markdown"));
    connect(items_.exportMarkdown, &QAction::triggered, this, [this] { exports_.exportSelectedTranscript(); });
    items_.exportAudio = menu_->addAction(QStringLiteral("导出音频"));
    connect(items_.exportAudio, &QAction::triggered, this, [this] { exports_.exportSelectedAudio(); });
    items_.replay = menu_->addAction(QStringLiteral("回放 / 导出视频…"));
    connect(items_.replay, &QAction::triggered, this,
            [this] { openRecordingReplay(viewModel_, windowState_, RecordingEntry(current())); });
    items_.revalidate = menu_->addAction(QStringLiteral("复盘对比…"));
    connect(items_.revalidate, &QAction::triggered, this,
            [this] {
        const RecordingEntry entry = current();
        windowState_.setRevalidationSource(revalidationSource(viewModel_, entry));
    });
    menu_->addSeparator();

    items_.remove = menu_->addAction(QStringLiteral("删除记录"));
    menu->destructive = items_.remove;
    connect(items_.remove, &QAction::triggered, this, [this] { windowState_.setPendingDelete(current()); });

    // The disabled delete item says why.
    menu_->setToolTipsVisible(true);
    connect(menu_, &QMenu::aboutToShow, this, [this] { refresh(); });
    setMenu(menu_);
    refresh();
}

QMenu& RecordingMenuButton::refreshedMenu()
{
    refresh();
    return *menu_;
}

const RecordingEntry& RecordingMenuButton::current() const
{
    // The list's copy may be newer than the one the deck was built with.
    for (const RecordingEntry& entry : viewModel_.recordings()) {
        if (entry.id == recording_.id) {
            return entry;
        }
    }
    return recording_;
}

void RecordingMenuButton::refresh()
{
    const RecordingEntry& recording = current();
    const RecordingMenuState state =
        RecordingMenuState::of(recording, viewModel_.passes().hasOutstandingTranslations(),
                               viewModel_.passes().isBusy(), viewModel_.passes().hasAPIKey());
    items_.transcribe->setEnabled(state.transcribe);
    items_.transcribe->setText(viewModel_.isTranscribingSelectedRecording() ? QStringLiteral("转写中…")
                                                                            : QStringLiteral("转写 / 转译"));
    items_.retry->setEnabled(state.retry);
    items_.copy->setEnabled(state.copy);
    items_.exportMarkdown->setEnabled(state.exportMarkdown);
    items_.exportAudio->setEnabled(state.exportAudio);
    // Looked up when the menu opens: the audio file may have gone since the row was built.
    const bool replayable =
        recordingReplayable(replayableRecording(viewModel_, recording), viewModel_.canOpenRecordingReplay());
    items_.replay->setEnabled(replayable);
    items_.revalidate->setEnabled(replayable);
    applyDeletionRule(*items_.remove, viewModel_.passes().isBusy());
    items_.good->setChecked(state.checked == RecordingFeedback::good);
    items_.bad->setChecked(state.checked == RecordingFeedback::bad);
    const QColor secondary = labelColors(this).secondary;
    items_.transcribe->setIcon(symbolIcon(QStringLiteral("text.bubble"), secondary, 16, this));
    items_.good->setIcon(symbolIcon(QStringLiteral("hand.thumbsup"), secondary, 16, this));
    items_.bad->setIcon(symbolIcon(QStringLiteral("hand.thumbsdown"), secondary, 16, this));
}

void RecordingMenuButton::rate(RecordingFeedback chosen)
{
    const RecordingFeedback shown = current().feedback;
    viewModel_.recordingsLibrary().setSelectedFeedback(chosen == shown ? RecordingFeedback::none : chosen);
    refresh();
}

void RecordingMenuButton::applyIcon()
{
    setIcon(symbolIcon(QStringLiteral("ellipsis.circle"), labelColors(this).secondary, largeSymbol, this));
}

void RecordingMenuButton::changeEvent(QEvent* event)
{
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyIcon();
    }
}

} // namespace aurelin
