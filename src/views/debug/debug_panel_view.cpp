/*
 * Assembles the debug sheet and keeps it in step with the view model through two paths. A change
 * of the debug events runs eventsChanged(), which updates the buttons and the count and swaps
 * between the list and the empty state; a change of a session field runs sessionChanged(), which
 * shows or hides the live section. The buttons act on the view model, the clipboard or the folder
 * opener and do not touch the list: clearing, for example, reaches it through the observed field.
 * The view model, folder opener and clock are held by reference and must outlive the panel.
 */
#include "views/debug/debug_panel_view.h"

#include "base/clock.h"
#include "session/core/translator_view_model.h"
#include "views/clipboard.h"
#include "views/debug/debug_event_list.h"
#include "views/debug/live_monitor_section.h"
#include "views/design/empty_state.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/sheet_chrome.h"
#include "views/design/symbols.h"
#include "views/folder_opener.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace aurelin {

namespace {

constexpr double symbolSize = 13;

QPushButton* toolButton(const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setFont(fonts::style(fonts::TextStyle::callout));
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

// A 1-pixel line in the skin's hairline colour, inset 22 from both sides.
class DebugPanelView::Hairline : public SkinnedWidget {
public:
    // Only the height is fixed; the width comes from the column the line is put in.
    explicit Hairline(QWidget* parent) : SkinnedWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect().adjusted(22, 0, -22, 0), designPalette(this).hairline);
    }
};

DebugPanelView::DebugPanelView(TranslatorViewModel& viewModel, FolderOpener& folderOpener, Clock& clock,
                               std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel)
    , folderOpener_(folderOpener)
    , clock_(clock)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The row comes without a parent; adding it to the column's layout makes content its parent
    // and owner.
    column->addWidget(buildToolRow());
    column->addWidget(new Hairline(content));
    liveSection_ = new LiveMonitorSection(viewModel_, clock_, content);
    column->addWidget(liveSection_);
    liveHairline_ = new Hairline(content);
    column->addWidget(liveHairline_);
    eventList_ = new DebugEventList(content);
    column->addWidget(eventList_, 1);
    emptyState_ = new EmptyState(EmptyState::Content{QStringLiteral("ladybug"), QStringLiteral("暂无调试日志"),
                                                     QStringLiteral("开始录音或调用接口后，这里会显示请求、响应和错误信息。"),
                                                     EmptyState::secondaryTint},
                                 nullptr, content);
    // The list and the empty state both have stretch 1, but eventsChanged() shows just one of them
    // at a time, and that one takes all the height the rows above leave.
    column->addWidget(emptyState_, 1);

    // The footer band is drawn, empty.
    chrome_ = new SheetChrome(QStringLiteral("调试日志"), QStringLiteral("后台运行状态、录音文件和 OpenAI 接口交互"),
                              QStringLiteral("完成"), true, std::move(dismiss), content, new QWidget, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chrome_);
    setFixedSize(sheetSize);

    viewModel_.observe(TranslatorViewModel::Field::debugEvents, this, [this] { eventsChanged(); });
    using Field = TranslatorViewModel::Field;
    // One handler serves all these fields, as it reads the whole monitor again whichever of them
    // changed.
    for (const Field field : {Field::isLiveInterpreting, Field::isCoachSession, Field::isManualRecording,
                              Field::activeChannels, Field::realtimeClients, Field::realtimeClient,
                              Field::openAISourceClients, Field::geminiSourceClients}) {
        viewModel_.observe(field, this, [this] { sessionChanged(); });
    }
    // These first calls bring the widgets in line with the state the view model already has. They
    // need the list, the empty state and the live section, so they follow the building of the
    // content.
    eventsChanged();
    sessionChanged();
    restyle();
}

DebugPanelView::~DebugPanelView() = default;

// Creates the buttons and the count label that eventsChanged() and restyle() dereference, so it
// has to run before either of them.
QWidget* DebugPanelView::buildToolRow()
{
    auto* row = new QWidget;
    auto* tools = new QHBoxLayout(row);
    tools->setContentsMargins(22, 10, 22, 10);
    tools->setSpacing(8);

    copyAll_ = toolButton(QStringLiteral("复制全部"), row);
    // The text is asked for at the click, so it covers the events logged up to then.
    connect(copyAll_, &QPushButton::clicked, this, [this] { copyPlainText(viewModel_.debugLogText()); });
    logFolder_ = toolButton(QStringLiteral("日志文件夹"), row);
    connect(logFolder_, &QPushButton::clicked, this,
            [this] { folderOpener_.openFolder(viewModel_.logDirectoryPath()); });
    export_ = toolButton(QStringLiteral("导出用例"), row);
    export_->setToolTip(
        QStringLiteral("把本次同传的实时事件流存成可离线回放的用例，放进 Tests/Fixtures 即可当回归测试"));
    connect(export_, &QPushButton::clicked, this, [this] {
        // The fraction of the second is dropped: at 1700000000.9 the name is case-1700000000.
        const auto seconds = qint64(std::trunc(clock_.now().unixSeconds()));
        // The outcome shows as a debug entry of its own.
        (void)viewModel_.exportCaptionFixture(QStringLiteral("case-") + QString::number(seconds));
    });
    count_ = new QLabel(row);
    count_->setTextFormat(Qt::PlainText);
    count_->setFont(fonts::monospaced(10));
    clear_ = toolButton(QStringLiteral("清空"), row);
    clear_->setFlat(true);
    connect(clear_, &QPushButton::clicked, this, [this] { viewModel_.clearDebugEvents(); });

    tools->addWidget(copyAll_, 0, Qt::AlignVCenter);
    tools->addWidget(logFolder_, 0, Qt::AlignVCenter);
    tools->addWidget(export_, 0, Qt::AlignVCenter);
    // The fixed 16 keeps the export button and the count apart even when the stretch next to it
    // has shrunk to nothing.
    tools->addSpacing(16);
    tools->addStretch(1);
    tools->addWidget(count_, 0, Qt::AlignVCenter);
    tools->addWidget(clear_, 0, Qt::AlignVCenter);
    return row;
}

void DebugPanelView::eventsChanged()
{
    const QList<DebugEvent>& events = viewModel_.debugEvents();
    const bool empty = events.isEmpty();
    copyAll_->setEnabled(!empty);
    clear_->setEnabled(!empty);
    count_->setText(empty ? QString() : QString::number(events.size()) + QStringLiteral(" 条"));
    // The list is given an empty list of events too, which makes it delete the cards of cleared
    // events instead of merely hiding them.
    eventList_->setEvents(events);
    eventList_->setVisible(!empty);
    emptyState_->setVisible(empty);
}

// The section counts as live as soon as the monitor has an input or a stream; the hairline goes
// with it, so that no second line is left under the tool row's own.
void DebugPanelView::sessionChanged()
{
    const LiveMonitor monitor = viewModel_.liveMonitor();
    const bool live = !monitor.inputs.empty() || !monitor.streams.empty();
    // Has to be read before setVisible(). A section that becomes visible refreshes itself in its
    // show event, so only one that was already on screen needs the call below; without it, new
    // rows would wait for the next one-second tick.
    const bool wasShown = liveSection_->isVisible();
    liveSection_->setVisible(live);
    liveHairline_->setVisible(live);
    if (wasShown && live) {
        liveSection_->refresh(); // rows for new inputs or streams at once
    }
}

// Icons are pixmaps drawn in the label colour and have to be rendered again when the palette
// changes. The clear button has no icon and gets only a text colour.
void DebugPanelView::restyle()
{
    const LabelColors labels = labelColors(this);
    const double ratio = devicePixelRatioF();
    const QSize iconSize{int(symbolSize), int(symbolSize)};
    const std::pair<QPushButton*, const char*> symbols[] = {
        {copyAll_, "doc.on.doc"}, {logFolder_, "folder"}, {export_, "square.and.arrow.up"}};
    for (const auto& [button, symbol] : symbols) {
        button->setIcon(QIcon(Symbols::pixmap(QLatin1String(symbol), labels.primary, symbolSize, ratio)));
        button->setIconSize(iconSize);
    }
    setRoleColor(*count_, QPalette::WindowText, labels.tertiary);
    setRoleColor(*clear_, QPalette::ButtonText, labels.red);
}

void DebugPanelView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
    QWidget::changeEvent(event);
}

} // namespace aurelin
