#include "app/sidebar/live_status_panel.h"

#include "base/text.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace aurelin {

namespace {

constexpr int titleWidth = 56;

} // namespace

LiveStatusInputs LiveStatusInputs::of(const TranslatorViewModel& viewModel)
{
    LiveStatusInputs inputs;
    inputs.degradedCapture = viewModel.degradedCapture();
    inputs.captureMode = viewModel.settings().captureMode;
    inputs.isRemoteConversation = viewModel.isRemoteConversation();
    inputs.isAssisting = viewModel.mode() == AppMode::assist;
    if (inputs.isAssisting) {
        inputs.system = viewModel.live().health(CaptureChannel::system);
        inputs.microphone = viewModel.live().health(CaptureChannel::microphone);
        for (const MaterialNote& note : viewModel.library().enabledNotes()) {
            inputs.enabledNoteTitles.push_back(note.title);
            inputs.materialHasText = inputs.materialHasText || !text::isBlank(note.text);
        }
    }
    inputs.usageSummary = viewModel.recordingsLibrary().liveUsageSummary();
    return inputs;
}

QString LiveStatusPanel::text(LiveEngine::SourceHealth health)
{
    switch (health) {
    case LiveEngine::SourceHealth::notCaptured:
        return QStringLiteral("没开");
    case LiveEngine::SourceHealth::waiting:
        return QStringLiteral("等第一句");
    case LiveEngine::SourceHealth::heard:
        return QStringLiteral("通了");
    case LiveEngine::SourceHealth::silent:
        return QStringLiteral("一直没声音");
    }
    return {};
}

LiveStatusRow LiveStatusPanel::sourceRow(const QString& title, LiveEngine::SourceHealth health)
{
    return {title, text(health), health == LiveEngine::SourceHealth::silent};
}

std::vector<LiveStatusRow> LiveStatusPanel::rows(const LiveStatusInputs& inputs)
{
    std::vector<LiveStatusRow> rows;
    rows.push_back({QStringLiteral("收音"), inputs.degradedCapture.value_or(title(inputs.captureMode)),
                    inputs.degradedCapture.has_value()});
    rows.push_back({QStringLiteral("说话人"),
                    inputs.isRemoteConversation ? QStringLiteral("分得清（对方走电脑）") : QStringLiteral("同一支麦克风"),
                    false});
    if (inputs.isAssisting) {
        rows.push_back(sourceRow(QStringLiteral("对方（电脑）"), inputs.system));
        rows.push_back(sourceRow(QStringLiteral("我（麦克风）"), inputs.microphone));
        // Notes in use that hold no text give answers nothing to draw on.
        QStringList titles;
        for (const QString& title : inputs.enabledNoteTitles) {
            titles << title;
        }
        rows.push_back({QStringLiteral("助答资料"),
                        inputs.materialHasText ? titles.join(QStringLiteral("、")) : QStringLiteral("无"), false});
    }
    if (inputs.usageSummary) {
        rows.push_back({QStringLiteral("已用"), *inputs.usageSummary, false});
    }
    return rows;
}

LiveStatusPanel::LiveStatusPanel(TranslatorViewModel& viewModel, QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(12);
    refresh();
}

void LiveStatusPanel::refresh()
{
    std::vector<LiveStatusRow> next = rows(LiveStatusInputs::of(viewModel_));
    if (next == shown_) {
        return;
    }
    while (lines_.size() < next.size()) {
        Line line;
        line.row = new QWidget(this);
        auto* layout = new QHBoxLayout(line.row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        line.title = new QLabel(line.row);
        line.value = new QLabel(line.row);
        for (QLabel* label : {line.title, line.value}) {
            label->setTextFormat(Qt::PlainText);
            label->setFont(fonts::style(fonts::TextStyle::caption));
        }
        line.title->setFixedWidth(titleWidth);
        line.value->setWordWrap(true);
        line.value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Same font on both sides: their tops share the first baseline.
        layout->addWidget(line.title, 0, Qt::AlignTop | Qt::AlignLeft);
        layout->addWidget(line.value, 1, Qt::AlignTop);
        column_->addWidget(line.row);
        lines_.push_back(line);
    }
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const bool used = i < next.size();
        lines_[i].row->setVisible(used);
        if (used) {
            lines_[i].title->setText(next[i].title);
            lines_[i].value->setText(next[i].value);
        }
    }
    shown_ = std::move(next);
    restyle();
}

void LiveStatusPanel::restyle()
{
    const LabelColors labels = labelColors(this);
    const QColor warning = designPalette(this).warning;
    for (std::size_t i = 0; i < lines_.size() && i < shown_.size(); ++i) {
        setRoleColor(*lines_[i].title, QPalette::WindowText, labels.tertiary);
        setRoleColor(*lines_[i].value, QPalette::WindowText, shown_[i].warning ? warning : labels.secondary);
    }
}

void LiveStatusPanel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
    QWidget::changeEvent(event);
}

} // namespace aurelin
