#include "app/detail/session_stage.h"

#include "session/core/view_model_helpers.h"
#include "views/controls/pulsing_dot.h"
#include "views/controls/wide_level_meter.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace aurelin {

SessionStageContent SessionStageContent::recordingStage()
{
    SessionStageContent content;
    content.tint = &Palette::negative;
    content.label = QStringLiteral("录音中");
    content.pulsing = true;
    content.hearing = QStringLiteral("正在收到声音");
    content.reportsLevel = true;
    content.footnote =
        QStringLiteral("录音阶段只保存声音。点击「结束并整理」后识别文字、翻译并生成概要；也可以仅保存，稍后再整理。");
    return content;
}

SessionStageContent SessionStageContent::liveWaitingStage(bool isStartingSession, bool isLivePaused,
                                                          const QString& footnote)
{
    SessionStageContent content;
    content.tint = &Palette::accent;
    content.label = liveWaitingLabel(isStartingSession, isLivePaused);
    content.pulsing = !isLivePaused;
    content.hearing = QStringLiteral("正在收到声音，等第一句说完");
    content.reportsLevel = !isLivePaused;
    content.footnote = footnote;
    return content;
}

QString SessionStageContent::liveWaitingLabel(bool isStartingSession, bool isLivePaused)
{
    if (isStartingSession) {
        return QStringLiteral("正在启动同传");
    }
    if (isLivePaused) {
        return QStringLiteral("已暂停");
    }
    return QStringLiteral("同传中");
}

QString SessionStageContent::waitingFootnote(bool isAssisting, bool isSessionActive, LiveEngine::SourceHealth microphone,
                                             LiveEngine::SourceHealth system)
{
    if (!isAssisting || !isSessionActive) {
        return QStringLiteral("字幕在第一句被断开时出现。一直没有声音，就先看看收音来源和声音设置里的输入设备。");
    }
    // Not captured, waiting and heard all count as not silent.
    const bool microphoneSilent = microphone == LiveEngine::SourceHealth::silent;
    const bool systemSilent = system == LiveEngine::SourceHealth::silent;
    if (microphoneSilent && systemSilent) {
        return QStringLiteral("两路都没有声音。先在侧栏看「收音」开了哪几路，再检查声音设置里的输出设备和输入设备。");
    }
    if (microphoneSilent) {
        return QStringLiteral("电脑那一路通了，麦克风一直没声音——检查声音设置里的输入设备和音量。");
    }
    if (systemSilent) {
        return QStringLiteral("麦克风有声音，电脑那一路一直没有——对方的声音没进来。"
                              "检查：会议是不是在放声音、声音设置里它是不是输出到了默认输出设备。");
    }
    return QStringLiteral("字幕在第一句被断开时出现。对方开口之后就会出现在这里。");
}

SessionStageContent::HearingLine SessionStageContent::hearingLine(const QString& hearing, double inputLevel)
{
    if (inputLevel > soundThreshold) {
        return {hearing, false};
    }
    return {QStringLiteral("还没有声音进来"), true};
}

SessionStage::SessionStage(SessionStageContent content, QWidget* parent) : QWidget(parent), content_(content)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 32);
    column->setSpacing(24);
    column->addStretch(1);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    dot_ = new PulsingDot(content_.tint, content_.pulsing, this);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    QFont medium = fonts::style(fonts::TextStyle::callout);
    medium.setWeight(QFont::Medium);
    label_->setFont(medium);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addLayout(row);

    elapsed_ = new QLabel(this);
    elapsed_->setTextFormat(Qt::PlainText);
    elapsed_->setFont(fonts::monospaced(56, QFont::Light));
    elapsed_->setAlignment(Qt::AlignCenter);
    column->addWidget(elapsed_, 0, Qt::AlignHCenter);

    // The meter is in the accent colour whatever the stage's tint.
    meter_ = new WideLevelMeter(0, &Palette::accent, this);
    meter_->setFixedSize(meterWidth, meterHeight);
    column->addWidget(meter_, 0, Qt::AlignHCenter);

    hearing_ = new QLabel(this);
    hearing_->setTextFormat(Qt::PlainText);
    hearing_->setFont(fonts::style(fonts::TextStyle::caption));
    hearing_->setAlignment(Qt::AlignCenter);
    column->addWidget(hearing_, 0, Qt::AlignHCenter);
    column->addStretch(1);

    footnote_ = new QLabel(this);
    footnote_->setTextFormat(Qt::PlainText);
    footnote_->setFont(fonts::style(fonts::TextStyle::caption));
    footnote_->setAlignment(Qt::AlignCenter);
    footnote_->setWordWrap(true);
    footnote_->setMaximumWidth(footnoteWidth);
    column->addWidget(footnote_, 0, Qt::AlignHCenter);

    setDuration(0);
    setContent(std::move(content));
}

void SessionStage::setContent(SessionStageContent content)
{
    content_ = std::move(content);
    dot_->setColor(content_.tint);
    dot_->setActive(content_.pulsing);
    label_->setText(content_.label);
    footnote_->setText(content_.footnote);
    refreshHearing();
}

void SessionStage::setDuration(double seconds)
{
    elapsed_->setText(ViewModelHelpers::formattedDuration(seconds));
}

void SessionStage::setLevel(double level)
{
    level_ = level;
    meter_->setLevel(level);
    refreshHearing();
}

void SessionStage::refreshHearing()
{
    hearing_->setVisible(content_.reportsLevel);
    const auto line = SessionStageContent::hearingLine(content_.hearing, level_);
    if (line != hearingLine_ || hearing_->text().isEmpty()) {
        hearingLine_ = line;
        hearing_->setText(line.text);
        restyle();
    }
}

void SessionStage::restyle()
{
    const Palette palette = designPalette(this);
    const LabelColors labels = labelColors(this);
    setRoleColor(*label_, QPalette::WindowText, labels.secondary);
    setRoleColor(*elapsed_, QPalette::WindowText, labels.primary);
    setRoleColor(*hearing_, QPalette::WindowText, hearingLine_.warning ? palette.warning : labels.secondary);
    setRoleColor(*footnote_, QPalette::WindowText, labels.tertiary);
}

void SessionStage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

} // namespace aurelin
