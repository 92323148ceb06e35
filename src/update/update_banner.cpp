#include "update/update_banner.h"

#include "views/design/fonts.h"
#include "views/design/symbols.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace aurelin {

namespace {

using Case = UpdateBannerStep::Case;

constexpr double textSize = 11;
constexpr double headlineSize = 12;
constexpr double symbolSize = 12;

QString installableDetail(bool sessionBusy)
{
    return sessionBusy
               ? QStringLiteral(" 已下载并验证（签名、校验和都对）。当前会话结束后再点「重启并更新」。")
               : QStringLiteral(" 已下载并验证（签名、校验和都对）。点「重启并更新」会关掉并换成新版，几秒后自动重新打开。");
}

// The offer first, then every newer build that is not the offer's, in their listed order.
QList<AvailableBuild> releaseRows(const UpdateBannerStep& step)
{
    QList<AvailableBuild> rows{step.build()};
    for (const AvailableBuild& build : step.skipped()) {
        if (build.build != step.build().build) {
            rows.append(build);
        }
    }
    return rows;
}

} // namespace

// A small indeterminate busy indicator: an arc turning while it is shown.
class UpdateBanner::Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(12, 12);
        timer_.setInterval(80);
        connect(&timer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(labelColors(this).secondary, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.drawArc(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), -angle_ * 16, 270 * 16);
    }

private:
    QTimer timer_;
    int angle_ = 0;
};

UpdateBanner::Presentation UpdateBanner::presentation(const Step& step, bool sessionBusy, const Palette& palette,
                                                      const LabelColors& labels)
{
    const QColor clear(Qt::transparent);
    switch (step.stepCase()) {
    case Case::idle:
        return {QStringLiteral("clock"), QStringLiteral("准备查一下有没有新版"), labels.secondary, clear, Action::none, {}};
    case Case::asking:
        return {QStringLiteral("clock"), QStringLiteral("正在查有没有新版…"), labels.secondary, clear, Action::spinner, {}};
    case Case::upToDate:
        return {QStringLiteral("checkmark.circle"), QStringLiteral("已经是最新的了"), labels.secondary, clear,
                Action::checkAgain, {}};
    case Case::available: {
        QList<DetailText> detail;
        for (const AvailableBuild& build : releaseRows(step)) {
            detail.append({build.title, labels.secondary, QFont::Medium, 0, detail.isEmpty() ? 0 : 6});
            if (!build.notes.isEmpty()) {
                detail.append({build.notes, labels.tertiary, QFont::Normal, 4, 2});
            }
        }
        return {QStringLiteral("arrow.down.circle"), QStringLiteral("有新版：") + step.build().title, palette.accent,
                palette.accentSoft, Action::download, detail};
    }
    case Case::downloading:
        return {QStringLiteral("clock"), QStringLiteral("正在下载并验证 ") + step.build().title + QStringLiteral("…"),
                labels.secondary, clear, Action::spinner, {}};
    case Case::installable:
        return {QStringLiteral("arrow.triangle.2.circlepath"),
                QStringLiteral("新版已就绪"),
                palette.accent,
                palette.accentSoft,
                Action::restart,
                {{step.build().title + installableDetail(sessionBusy), labels.secondary}}};
    case Case::ready: {
        QList<DetailText> detail;
        if (step.note()) {
            detail.append({QStringLiteral("没能自动安装：") + *step.note(), palette.negative});
        }
        detail.append({QStringLiteral("安装包已下载并校验过：") + QFileInfo(step.package()).fileName()
                           + QStringLiteral("。解压后用里面的文件夹替换旧的安装文件夹就行。"),
                       labels.secondary, QFont::Normal, 0, detail.isEmpty() ? 0 : 4});
        return {QStringLiteral("folder"), QStringLiteral("下好了，已经在文件管理器里指给你"), palette.accent,
                palette.accentSoft, Action::revealAgain, detail};
    }
    case Case::restarting:
        return {QStringLiteral("clock"), QStringLiteral("正在重启并更新…"), palette.accent, palette.accentSoft,
                Action::spinner, {}};
    case Case::failed:
        return {QStringLiteral("exclamationmark.triangle"),
                QStringLiteral("更新未完成"),
                palette.negative,
                withOpacity(palette.negative, 0.08),
                Action::checkAgain,
                {{step.message(), palette.negative}}};
    }
    return {};
}

QString UpdateBanner::actionTitle(Action action)
{
    switch (action) {
    case Action::checkAgain: return QStringLiteral("再查一次");
    case Action::download: return QStringLiteral("下载并更新");
    case Action::restart: return QStringLiteral("重启并更新");
    case Action::revealAgain: return QStringLiteral("再打开一次");
    case Action::none:
    case Action::spinner: break;
    }
    return {};
}

UpdateBanner::UpdateBanner(bool sessionBusy, UpdateFlowServices services, std::optional<qint64> runningBuild,
                           QWidget* parent)
    : SkinnedWidget(parent)
    , flow_(std::make_shared<UpdateFlow>(std::move(services), runningBuild))
    , sessionBusy_(sessionBusy)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 10, 22, 10);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    symbol_ = new QLabel(this);
    headline_ = new QLabel(this);
    headline_->setTextFormat(Qt::PlainText);
    headline_->setFont(fonts::sized(headlineSize, QFont::Medium));
    button_ = new QPushButton(this);
    button_->setFlat(true);
    button_->setCursor(Qt::PointingHandCursor);
    spinner_ = new Spinner(this);
    header->addWidget(symbol_);
    header->addWidget(headline_, 1);
    header->addWidget(spinner_);
    header->addWidget(button_);
    column->addLayout(header);

    detailBox_ = new QWidget(this);
    detail_ = new QVBoxLayout(detailBox_);
    detail_->setContentsMargins(0, 0, 0, 0);
    detail_->setSpacing(0);
    column->addWidget(detailBox_);

    connect(button_, &QPushButton::clicked, this, [this] { actionPressed(); });
    connect(flow_.get(), &UpdateFlow::stepChanged, this, [this] { render(); });

    if (!flow_->canCheck()) {
        // No running build to compare with: no banner at all.
        setFixedHeight(0);
        setVisible(false);
        return;
    }
    render();
}

UpdateBanner::~UpdateBanner()
{
    // The flow may outlive the banner on a button's task; it draws nothing here any more.
    flow_->disconnect(this);
}

void UpdateBanner::setSessionBusy(bool busy)
{
    if (busy == sessionBusy_) {
        return;
    }
    sessionBusy_ = busy;
    render();
}

QList<QLabel*> UpdateBanner::detailLabels() const
{
    QList<QLabel*> labels;
    for (int i = 0; i < detail_->count(); ++i) {
        if (auto* label = qobject_cast<QLabel*>(detail_->itemAt(i)->widget())) {
            labels.append(label);
        }
    }
    return labels;
}

void UpdateBanner::showEvent(QShowEvent* event)
{
    SkinnedWidget::showEvent(event);
    if (!flow_->canCheck()) {
        return;
    }
    if (!checked_) {
        checked_ = true;
        startCheck(false);
        return;
    }
    // A check cut short when the banner was hidden (the window minimised, another desktop) starts
    // again; the cut one left the step at asking, with no button to ask again.
    if (checkInterrupted_) {
        checkInterrupted_ = false;
        if (flow_->step().stepCase() == Step::Case::asking || flow_->step().stepCase() == Step::Case::idle) {
            startCheck(true);
        }
    }
}

void UpdateBanner::hideEvent(QHideEvent* event)
{
    if (autoCheck_.isActive()) {
        autoCheck_.cancel();
        checkInterrupted_ = true;
    }
    SkinnedWidget::hideEvent(event);
}

void UpdateBanner::startCheck(bool force)
{
    autoCheck_.start([flow = flow_, force](CancelToken token) -> QCoro::Task<> {
        QCoro::Task<> asking = flow->ask(force, token);
        co_await std::move(asking);
    });
}

void UpdateBanner::changeEvent(QEvent* event)
{
    SkinnedWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && flow_->canCheck()) {
        render();
    }
}

void UpdateBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), background_);
}

void UpdateBanner::render()
{
    const Presentation shown = presentation(flow_->step(), sessionBusy_, designPalette(this), labelColors(this));
    const Palette palette = designPalette(this);
    const LabelColors labels = labelColors(this);
    background_ = shown.background;

    symbol_->setPixmap(Symbols::pixmap(shown.symbol, shown.tint, symbolSize, devicePixelRatioF()));
    headline_->setText(shown.headline);
    setRoleColor(*headline_, QPalette::WindowText, shown.tint);

    spinner_->setVisible(shown.action == Action::spinner);
    const bool hasButton = shown.action != Action::none && shown.action != Action::spinner;
    button_->setVisible(hasButton);
    if (hasButton) {
        button_->setText(actionTitle(shown.action));
        const QFont::Weight weight = shown.action == Action::download  ? QFont::Medium
                                     : shown.action == Action::restart ? QFont::DemiBold
                                                                       : QFont::Normal;
        button_->setFont(fonts::sized(textSize, weight));
        const QColor colour = shown.action == Action::checkAgain ? labels.secondary : palette.accent;
        button_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; background: transparent; color: %1; }"
                                              "QPushButton:disabled { color: %2; }")
                                   .arg(colour.name(QColor::HexArgb), labels.tertiary.name(QColor::HexArgb)));
        button_->setEnabled(!(shown.action == Action::restart && sessionBusy_));
    }

    while (QLayoutItem* item = detail_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const DetailText& text : shown.detail) {
        if (text.spaceAbove > 0) {
            detail_->addSpacing(text.spaceAbove);
        }
        auto* label = new QLabel(text.text, detailBox_);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(fonts::sized(textSize, text.weight));
        setRoleColor(*label, QPalette::WindowText, text.colour);
        if (text.maxLines > 0) {
            label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * text.maxLines);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        }
        detail_->addWidget(label);
    }
    detailBox_->setVisible(!shown.detail.isEmpty());
    update();
}

void UpdateBanner::actionPressed()
{
    switch (presentation(flow_->step(), sessionBusy_, {}, {}).action) {
    case Action::checkAgain: flow_->checkAgain(); break;
    case Action::download: flow_->downloadOffer(); break;
    case Action::restart: flow_->restart(sessionBusy_); break;
    case Action::revealAgain: flow_->revealAgain(); break;
    case Action::none:
    case Action::spinner: break;
    }
}

} // namespace aurelin
