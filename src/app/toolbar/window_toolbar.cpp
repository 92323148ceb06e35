/*
 * Turns the state of the view model, the window and the sheets into a row of icon buttons. An
 * observed change runs rebuild(), which gathers a ToolbarInputs, has toolbarItems() derive the
 * list from it and replaces the actions only when that list differs from the one shown. A click
 * goes the other way: trigger() writes to the window state or opens a replay, and the buttons
 * follow through the change signals. items_ and itemActions_ run in parallel, index for index, so
 * they must be replaced together.
 */
#include "app/toolbar/window_toolbar.h"

#include "app/detail/recording_menu.h"
#include "app/sheets/replay_opening.h"
#include "app/sheets/sheet_host.h"
#include "app/window_state.h"
#include "session/core/translator_view_model.h"
#include "session/library/revalidation_source.h"
#include "views/design/label_colors.h"
#include "views/design/symbols.h"

#include <QAction>
#include <QEvent>
#include <QToolButton>

namespace aurelin {

namespace {

// Used both for the toolbar's icon size and for drawing the pixmaps, so icons are drawn at the
// size they are shown; the device pixel ratio is passed separately.
constexpr double symbolSize = 16;

} // namespace

std::vector<ToolbarItem> toolbarItems(const ToolbarInputs& inputs)
{
    using Id = ToolbarItem::Id;
    std::vector<ToolbarItem> items;
    if (inputs.mode != AppMode::record) {
        QString help;
        // Tested before showAssistant: with the panel switched on but no room for it, the title
        // and symbol still offer to collapse it, while the help tells why the button is disabled.
        if (!inputs.panelFitsPane) {
            help = QStringLiteral("窗口太窄，放不下参考面板 —— 把窗口拉宽，或把左边栏拖窄一些");
        } else if (inputs.showAssistant) {
            help = QStringLiteral("收起参考面板");
        } else {
            help = QStringLiteral("展开参考面板：资料与对话要点");
        }
        items.push_back({Id::panelToggle,
                         inputs.showAssistant ? QStringLiteral("收起侧栏") : QStringLiteral("展开侧栏"),
                         inputs.showAssistant ? QStringLiteral("sidebar.right") : QStringLiteral("sidebar.leading"),
                         inputs.panelFitsPane, help});
    }
    if (inputs.readinessAvailable) {
        items.push_back({Id::readiness, QStringLiteral("权限与准备"), QStringLiteral("checkmark.shield"), true,
                         QStringLiteral("检查 API Key 与麦克风 / 电脑声音输入")});
    }
    if (inputs.materialsAvailable) {
        items.push_back({Id::materials, QStringLiteral("我的资料"), QStringLiteral("person.text.rectangle"), true,
                         QStringLiteral("面试经历、契約番号这些，写一次到处引用")});
    }
    if (inputs.debugPanelAvailable) {
        items.push_back({Id::debugPanel, QStringLiteral("调试日志"), QStringLiteral("ladybug"), true,
                         QStringLiteral("后台运行与接口交互记录，出问题时导出给开发者")});
    }
    if (inputs.settingsAvailable) {
        items.push_back({Id::settings, QStringLiteral("设置"), QStringLiteral("gearshape"), true, std::nullopt});
    }
    // A selected recording that cannot be replayed keeps its button, disabled; the button is left
    // out only when nothing is selected.
    if (inputs.selectedRecording) {
        items.push_back({Id::revalidation, QStringLiteral("复盘对比"), QStringLiteral("arrow.triangle.2.circlepath"),
                         recordingReplayable(*inputs.selectedRecording, inputs.canOpenRecordingReplay),
                         QStringLiteral("用当前版本按原速重跑这条录音，比较识别、翻译和延迟")});
    }
    // Enabled by the same test as revalidation, but shown only when the replay sheet is available
    // too. The help is worked out from the same two values, so it can give the reason for a
    // disabled button.
    if (inputs.selectedRecording && inputs.replayAvailable) {
        const ReplayableRecording& entry = *inputs.selectedRecording;
        items.push_back({Id::replay, QStringLiteral("导出回放"), QStringLiteral("film"),
                         recordingReplayable(entry, inputs.canOpenRecordingReplay),
                         replayToolbarHelp(entry, inputs.canOpenRecordingReplay)});
    }
    return items;
}

// The order of the tests decides the text: while replays are blocked as a whole, a recording with
// a good audio file still gets the first message.
QString replayToolbarHelp(const ReplayableRecording& entry, bool canOpenRecordingReplay)
{
    if (!canOpenRecordingReplay) {
        return QStringLiteral("停止并保存当前会话后，才能导出回放视频。");
    }
    if (entry.status == RecordingStatus::recording) {
        return QStringLiteral("这条记录仍在录制；停止并保存后即可导出回放视频。");
    }
    // Both are needed: an entry that names a path whose file is gone falls through to the last
    // message, like one with no path.
    if (entry.relativeAudioPath && entry.audioFileExists) {
        return QStringLiteral("打开这条记录的回放，然后在回放页中导出 MP4 视频。");
    }
    return QStringLiteral("这条记录没有可回放的音频文件。");
}

WindowToolbar::WindowToolbar(TranslatorViewModel& viewModel, WindowState& windowState, SheetHost& sheets,
                             QWidget* parent)
    : QToolBar(parent)
    , viewModel_(viewModel)
    , windowState_(windowState)
    , sheets_(sheets)
{
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(int(symbolSize), int(symbolSize)));
    toggleViewAction()->setEnabled(false); // the window's context menu cannot hide it
    // No background of its own: the window's ground shows through.
    setStyleSheet(QStringLiteral("QToolBar { background: transparent; border: none; }"));
    // The items sit at the trailing end.
    spacer_ = new QWidget(this);
    // Takes up the free width and so pushes the actions to the end. It has to be added before the
    // first rebuild(), as addAction() appends behind it.
    spacer_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(spacer_);

    // What the items depend on; a change of the list is looked at through the few fields the
    // items read of the selected recording, so a live session's rows cost nothing here.
    using Field = TranslatorViewModel::Field;
    for (const Field field : {Field::mode, Field::recordings, Field::selectedRecordingID, Field::activeRecordingID,
                              Field::isStartingSession, Field::isLiveInterpreting, Field::isManualRecording,
                              Field::isCoachSession, Field::isTranscribingSelectedRecording}) {
        viewModel_.observe(field, this, [this] { rebuild(); });
    }
    // The only two window properties that inputs() reads; the others, such as the search text,
    // change without a rebuild.
    connect(&windowState_, &WindowState::changed, this, [this](WindowState::Property property) {
        if (property == WindowState::Property::showAssistant || property == WindowState::Property::panelFitsPane) {
            rebuild();
        }
    });
    connect(&sheets_, &SheetHost::availabilityChanged, this, [this] { rebuild(); });
    rebuild();
}

ToolbarInputs WindowToolbar::inputs() const
{
    // Filled by position: the order must match the fields of ToolbarInputs, since two swapped
    // bools would still compile.
    ToolbarInputs inputs{viewModel_.mode(),
                         windowState_.showAssistant(),
                         windowState_.panelFitsPane(),
                         sheets_.isAvailable(Sheet::readiness),
                         sheets_.isAvailable(Sheet::materials),
                         sheets_.isAvailable(Sheet::debugPanel),
                         sheets_.isAvailable(Sheet::settings)};
    inputs.replayAvailable = sheets_.isAvailable(Sheet::replay);
    if (const RecordingEntry* selected = viewModel_.selectedRecording()) {
        ReplayableRecording shown(*selected);
        // On a match only audioFileExists is carried over; the rest of shown comes fresh from the
        // entry. One recording is remembered, so going from A to B and back to A looks A up again.
        if (lookedUp_ && lookedUp_->relativeAudioPath == shown.relativeAudioPath && lookedUp_->id == shown.id
            && lookedUp_->status == shown.status) {
            shown.audioFileExists = lookedUp_->audioFileExists;
        } else {
            shown = replayableRecording(viewModel_, *selected);
            lookedUp_ = shown;
        }
        inputs.selectedRecording = std::move(shown);
    }
    inputs.canOpenRecordingReplay = viewModel_.canOpenRecordingReplay();
    return inputs;
}

QAction* WindowToolbar::action(ToolbarItem::Id id) const
{
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].id == id) {
            return itemActions_[qsizetype(i)];
        }
    }
    return nullptr;
}

void WindowToolbar::rebuild()
{
    std::vector<ToolbarItem> items = toolbarItems(inputs());
    // The comparison covers title, symbol, enabled state and help, so any visible difference
    // rebuilds the row, and an unchanged list keeps its actions and buttons.
    if (items == items_ && !itemActions_.isEmpty()) {
        return;
    }
    for (QAction* old : std::as_const(itemActions_)) {
        removeAction(old);
        // Deleted later because rebuild() can run inside the old action's own triggered signal:
        // the panel toggle sets showAssistant, whose change signal leads straight back here.
        old->deleteLater();
    }
    itemActions_.clear();
    items_ = std::move(items);
    const QColor colour = labelColors(this).secondary;
    for (const ToolbarItem& item : items_) {
        auto* action = new QAction(QIcon(Symbols::pixmap(item.symbol, colour, symbolSize, devicePixelRatioF())),
                                   item.title, this);
        action->setToolTip(item.help.value_or(QString()));
        action->setEnabled(item.enabled);
        // Captures the id by value, as a reference to item would dangle once items_ is replaced.
        connect(action, &QAction::triggered, this, [this, id = item.id] { trigger(id); });
        addAction(action);
        // The button exists only after addAction(). TabFocus lets the keyboard reach it, while a
        // click leaves the focus where it was.
        if (auto* button = qobject_cast<QToolButton*>(widgetForAction(action))) {
            button->setAccessibleName(item.title);
            button->setFocusPolicy(Qt::TabFocus);
        }
        itemActions_ << action;
    }
}

void WindowToolbar::trigger(ToolbarItem::Id id)
{
    switch (id) {
    case ToolbarItem::Id::panelToggle:
        windowState_.setShowAssistant(!windowState_.showAssistant());
        break;
    case ToolbarItem::Id::readiness:
        windowState_.setShowReadiness(true);
        break;
    case ToolbarItem::Id::materials:
        windowState_.setShowMaterials(true);
        break;
    case ToolbarItem::Id::debugPanel:
        windowState_.setShowDebugPanel(true);
        break;
    case ToolbarItem::Id::settings:
        windowState_.setShowSettings(true);
        break;
    case ToolbarItem::Id::revalidation:
        // The selection is read again at the click, and without one nothing happens.
        if (const RecordingEntry* selected = viewModel_.selectedRecording()) {
            // Nothing opens when the recording has no audio to run.
            windowState_.setRevalidationSource(revalidationSource(viewModel_, *selected));
        }
        break;
    case ToolbarItem::Id::replay:
        if (const RecordingEntry* selected = viewModel_.selectedRecording()) {
            // Hands over a copy of the entry instead of the view model's own object.
            openRecordingReplay(viewModel_, windowState_, RecordingEntry(*selected));
        }
        break;
    }
}

void WindowToolbar::changeEvent(QEvent* event)
{
    QToolBar::changeEvent(event);
    // The event comes on losing activation as well; isActiveWindow() lets only the return through.
    // The remembered lookup must go before rebuild(), or inputs() would reuse the old answer about
    // the file.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        // Back in the window: the audio file may have been moved or deleted meanwhile.
        lookedUp_.reset();
        rebuild();
    }
    // rebuild() would not help here: colours are not part of a ToolbarItem, so the lists would
    // compare equal and it would return early.
    if (event->type() == QEvent::PaletteChange && !itemActions_.isEmpty()) {
        // New colours: draw the icons again.
        const QColor colour = labelColors(this).secondary;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            itemActions_[qsizetype(i)]->setIcon(
                QIcon(Symbols::pixmap(items_[i].symbol, colour, symbolSize, devicePixelRatioF())));
        }
    }
}

} // namespace aurelin
