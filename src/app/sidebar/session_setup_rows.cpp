#include "app/sidebar/session_setup_rows.h"

#include "app/window_state.h"
#include "records/coach_practice_options.h"
#include "session/core/translator_view_model.h"
#include "session/passes/transcript_passes.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace aurelin {

namespace {

constexpr double busyOpacity = 0.5;
constexpr int buttonLineSpacing = 2;

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(fonts::withLetterSpacing(fonts::monospaced(9), 1.4));
    return label;
}

// One capture source's small checkbox.
QCheckBox* sourceToggle(const QString& title, const QString& help, QWidget* parent)
{
    auto* box = new QCheckBox(title, parent);
    box->setFont(fonts::sized(11));
    box->setToolTip(help);
    box->setFocusPolicy(Qt::NoFocus);
    box->setAttribute(Qt::WA_MacSmallSize);
    return box;
}

QComboBox* menu(const QStringList& items, const QString& help, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->addItems(items);
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setFont(fonts::sized(11));
    box->setToolTip(help);
    box->setFocusPolicy(Qt::NoFocus);
    box->setAttribute(Qt::WA_MacSmallSize);
    return box;
}

template <class E>
QStringList titles()
{
    QStringList list;
    for (const E each : allCases<E>()) {
        list << title(each);
    }
    return list;
}

template <class E>
QStringList labels()
{
    QStringList list;
    for (const E each : allCases<E>()) {
        list << label(each);
    }
    return list;
}

} // namespace

CoachSetupButton::CoachSetupButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setFont(fonts::sized(11));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CoachSetupButton::setLines(const QString& topic, const QString& material)
{
    if (topic_ != topic || material_ != material) {
        topic_ = topic;
        material_ = material;
        update();
    }
}

QSize CoachSetupButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return {int(std::ceil(std::max(metrics.horizontalAdvance(topic_), metrics.horizontalAdvance(material_)))),
            int(std::ceil(2 * metrics.height() + buttonLineSpacing))};
}

QSize CoachSetupButton::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void CoachSetupButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFontMetricsF metrics(font());
    const LabelColors labels = labelColors(this);
    painter.setFont(font());
    const double lineHeight = metrics.height();
    const QRectF first(0, 0, width(), lineHeight);
    const QRectF second(0, lineHeight + buttonLineSpacing, width(), lineHeight);
    painter.setPen(labels.primary);
    painter.drawText(first, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(topic_, Qt::ElideRight, width()));
    painter.setPen(labels.secondary);
    painter.drawText(second, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(material_, Qt::ElideRight, width()));
}

void CoachSetupButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QAbstractButton::changeEvent(event);
}

SessionSetupRows::SessionSetupRows(TranslatorViewModel& viewModel, WindowState& windowState, QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel)
    , windowState_(windowState)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);

    systemAudio_ = sourceToggle(
        QStringLiteral("电脑声音"),
        QStringLiteral("线上会议、视频里对方的声音。取自声音服务器上其他程序正在播放的声音，本应用自己放的声音不算在内。"),
        this);
    microphone_ = sourceToggle(QStringLiteral("麦克风"), QStringLiteral("这个房间里的声音：面对面说话、开免提打电话。"),
                               this);
    inputRow_ = makeRow(QStringLiteral("收音"), systemAudio_, microphone_);
    column->addWidget(inputRow_);

    language_ = menu(titles<RecognitionLanguage>(),
                     QStringLiteral("对方说的语言。助答用对方问话的语言作答；和「我要读到的语言」一致时不配译文，"
                                    "也不翻译字幕。选「自动」就按每一句实际听到的语言走，对方中途换语言也跟着换。"),
                     this);
    languageRow_ = makeRow(QStringLiteral("对方说"), language_);
    column->addWidget(languageRow_);

    perspective_ = menu(titles<Perspective>(),
                        QStringLiteral("对方的话永远翻给你。这里决定的是你自己说的话要不要也翻成对方的语言——"
                                       "给对方看，或者核对自己说得对不对。"),
                        this);
    perspectiveRow_ = makeRow(QStringLiteral("视角"), perspective_);
    column->addWidget(perspectiveRow_);

    // The coach summary: never disabled.
    coachRow_ = new QWidget(this);
    auto* coachColumn = new QVBoxLayout(coachRow_);
    coachColumn->setContentsMargins(7, 0, 7, 0);
    coachColumn->setSpacing(5);
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    coachCaption_ = caption(QString(), coachRow_);
    captions_ << coachCaption_;
    header->addWidget(coachCaption_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    coachMode_ = menu(labels<CoachSetup::Mode>(),
                      QStringLiteral("自动：麦克风一直听着，说完停一下就出卡片。手动：按「开始说」再说，说完按「说完了」。"
                                     "陪练进行中不能切换。"),
                      coachRow_);
    header->addWidget(coachMode_, 0, Qt::AlignVCenter);
    coachSummary_ = new QLabel(coachRow_);
    coachSummary_->setTextFormat(Qt::PlainText);
    coachSummary_->setFont(fonts::sized(11));
    header->addWidget(coachSummary_, 0, Qt::AlignVCenter);
    coachColumn->addLayout(header);
    coachButton_ = new CoachSetupButton(coachRow_);
    coachButton_->setToolTip(QStringLiteral("在右侧选择本次话题和材料；讲解深度、场合和语气可随时调整，下一轮生效。"));
    coachColumn->addWidget(coachButton_);
    column->addWidget(coachRow_);

    connect(systemAudio_, &QCheckBox::clicked, this, [this](bool on) {
        viewModel_.setCapturesSystemAudio(on);
        sourceToggled();
    });
    connect(microphone_, &QCheckBox::clicked, this, [this](bool on) {
        viewModel_.setCapturesMicrophone(on);
        sourceToggled();
    });
    connect(language_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) {
            viewModel_.setCounterpartLanguage(allCases<RecognitionLanguage>().at(std::size_t(index)));
        }
    });
    connect(perspective_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) {
            viewModel_.setPerspective(allCases<Perspective>().at(std::size_t(index)));
        }
    });
    connect(coachMode_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) {
            viewModel_.setCoachPracticeMode(allCases<CoachSetup::Mode>().at(std::size_t(index)));
        }
        refresh(); // a refused change shows the mode in force again
    });
    connect(coachButton_, &QAbstractButton::clicked, this, [this] { windowState_.setShowAssistant(true); });

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    restyle();
    refresh();
}

QWidget* SessionSetupRows::makeRow(const QString& text, QWidget* control, QWidget* second)
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(7, 0, 7, 0);
    layout->setSpacing(12);
    QLabel* label = caption(text, row);
    captions_ << label;
    layout->addWidget(label, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    control->setParent(row);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    if (second != nullptr) {
        second->setParent(row);
        layout->addWidget(second, 0, Qt::AlignVCenter);
    }
    row->setGraphicsEffect(new QGraphicsOpacityEffect(row));
    return row;
}

double SessionSetupRows::opacityOf(const QWidget& row)
{
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(row.graphicsEffect());
    return effect != nullptr ? effect->opacity() : 1.0;
}

QString SessionSetupRows::coachCaptionText(bool sessionActive)
{
    return sessionActive ? QStringLiteral("这一场") : QStringLiteral("这次准备");
}

QString SessionSetupRows::coachSummary(const CoachSetup& setup)
{
    return QStringList{label(setup.scene), label(setup.register_)}.join(QStringLiteral(" · "));
}

QString SessionSetupRows::topicLine(const QString& topic)
{
    return QStringLiteral("话题：") + (topic.isEmpty() ? QStringLiteral("随便聊") : topic);
}

QString SessionSetupRows::materialLine(const QString& material)
{
    return material.isEmpty() ? QStringLiteral("材料：不使用")
                              : QStringLiteral("材料：") + CoachPracticeOptions::materialTitle(material);
}

void SessionSetupRows::sourceToggled()
{
    // Both sources off is refused: the box just cleared shows checked again.
    refresh();
}

void SessionSetupRows::refresh()
{
    const bool coaching = viewModel_.mode() == AppMode::coach;
    inputRow_->setVisible(!coaching);
    languageRow_->setVisible(!coaching);
    perspectiveRow_->setVisible(!coaching);
    coachRow_->setVisible(coaching);
    layout()->activate();
    updateGeometry();

    const bool busy = viewModel_.passes().isBusy();
    for (QWidget* row : {inputRow_, languageRow_, perspectiveRow_}) {
        row->setEnabled(!busy);
        static_cast<QGraphicsOpacityEffect*>(row->graphicsEffect())->setOpacity(busy ? busyOpacity : 1.0);
    }
    const QSignalBlocker blockSystem(systemAudio_);
    const QSignalBlocker blockMicrophone(microphone_);
    systemAudio_->setChecked(viewModel_.capturesSystemAudio());
    microphone_->setChecked(viewModel_.capturesMicrophone());
    const QSignalBlocker blockLanguage(language_);
    const QSignalBlocker blockPerspective(perspective_);
    language_->setCurrentIndex(int(viewModel_.counterpartLanguage()));
    perspective_->setCurrentIndex(int(viewModel_.perspective()));

    const CoachSetup& coach = viewModel_.settings().coach;
    const QSignalBlocker blockCoachMode(coachMode_);
    coachMode_->setCurrentIndex(int(coach.mode));
    // A running practice keeps the way it was started.
    coachMode_->setEnabled(!viewModel_.isSessionActive() && !viewModel_.isStartingSession());
    coachCaption_->setText(coachCaptionText(viewModel_.isSessionActive()));
    coachSummary_->setText(coachSummary(coach));
    coachButton_->setLines(topicLine(coach.topic), materialLine(coach.material));
    restyle();
}

void SessionSetupRows::restyle()
{
    const LabelColors labels = labelColors(this);
    for (QLabel* label : captions_) {
        setRoleColor(*label, QPalette::WindowText, labels.tertiary);
    }
    setRoleColor(*coachSummary_, QPalette::WindowText, labels.secondary);
    for (QCheckBox* box : {systemAudio_, microphone_}) {
        setRoleColor(*box, QPalette::WindowText, box->isChecked() ? labels.primary : labels.secondary);
        setRoleColor(*box, QPalette::ButtonText, box->isChecked() ? labels.primary : labels.secondary);
    }
}

void SessionSetupRows::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
    QWidget::changeEvent(event);
}

} // namespace aurelin
