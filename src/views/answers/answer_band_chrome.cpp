// The answer band's frame: header, rule, error line and rounds area in a rounded, bordered,
// shadowed frame; its height, the lip that resizes it and the grip that moves it.
#include "views/answers/answer_band.h"

#include "session/core/translator_view_model.h"
#include "session/passes/transcript_passes.h"
#include "views/answers/answer_band_chrome_widgets.h"
#include "views/assist/assist_preflight_checks.h"
#include "views/clipboard.h"
#include "views/design/clamped_text.h"
#include "views/design/fonts.h"
#include "views/design/symbols.h"

#include <QAction>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace aurelin {

namespace {

using Chrome = AnswerBandChromeRules;

constexpr int moveBackMs = 180;
constexpr int pendingChangeMs = 180;
constexpr int headerSpacing = 10;
constexpr int gripSpacing = 8;
constexpr double busyScale = 0.55;

// The shadow under the frame: black at 10 %, spread over 18 pixels, 4 down.
void paintShadow(QPainter& painter, const QRectF& frame)
{
    // Layer n reaches n pixels past the frame on each side: step 9 gives 18 * 9 / 9 / 2 = 9, step
    // 1 gives 1. Starting with the double blur keeps the whole expression out of integer division.
    constexpr double blur = 18;
    constexpr int steps = 9;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF base = frame.translated(0, 4);
    // Each layer has alpha 3 (255 * 0.1 / 9 = 2.83, rounded), and the overlaps make the fade. A
    // point 5 pixels outside a straight edge lies under the layers 5 to 9 only, so it gets about
    // half the darkness found right at the edge.
    for (int step = steps; step >= 1; --step) {
        const double spread = blur * step / steps / 2;
        QPainterPath path;
        // The corner radius grows with the spread, so the layers' corners stay concentric and the
        // shadow is equally wide around them.
        path.addRoundedRect(base.adjusted(-spread, -spread, spread, spread), BandFrame::radius + spread,
                            BandFrame::radius + spread);
        // The layers add up to about 10 % black under the frame's edge, fading outwards.
        painter.fillPath(path, QColor(0, 0, 0, int(std::lround(255 * 0.1 / steps))));
    }
}

} // namespace

// Assembles the frame around area_, which must exist by now because it is moved into the frame
// here. The widgets start with empty texts; refreshChrome fills them and decides what shows.
void AnswerBand::buildChrome()
{
    // With a fixed vertical policy the parent's layout takes the height from sizeHint, so whatever
    // changes that height has to be followed by updateGeometry, as refreshChrome does.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    frame_ = new BandFrame(this);
    auto* column = new QVBoxLayout(frame_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = buildHeader();
    column->addWidget(header_);
    hairline_ = new BandFill(bandColours::role(&Palette::hairline), frame_);
    hairline_->setObjectName(QStringLiteral("hairline"));
    hairline_->setFixedHeight(1);
    column->addWidget(hairline_);
    errorLine_ = buildErrorLine();
    column->addWidget(errorLine_);
    area_->setParent(frame_);
    // Only the rounds area has a stretch factor: in a frame of fixed height it takes whatever the
    // header, rule and error line leave.
    column->addWidget(area_, 1);

    // Veil, border and lip are children of the frame but not in its layout. They overlap the rows,
    // so placeFrame sets their geometry and stacking by hand.
    veil_ = new BandVeil(frame_);
    veil_->hide();
    border_ = new BandBorder(frame_);
    lip_ = new ResizeLip(frame_);
    connect(lip_, &ResizeLip::dragged, this, [this](double dy) { resizeBy(dy); });
    // Forgetting the base height ends the drag; the next one then measures from the height drawn
    // at that moment.
    connect(lip_, &ResizeLip::released, this, [this] { dragBaseHeight_.reset(); });

    // The grip is created inside buildHeader, so these connections have to come after it.
    connect(grip_, &BandGrip::dragged, this, [this](double dy) { moveBy(dy); });
    connect(grip_, &BandGrip::released, this, [this](double dy) { endMove(dy); });
    moveBack_ = new QVariantAnimation(this);
    moveBack_->setDuration(moveBackMs);
    moveBack_->setEasingCurve(QEasingCurve::OutCubic);
    connect(moveBack_, &QVariantAnimation::valueChanged, this, [this] { placeFrame(); });
    // When finished arrives the animation is no longer running, so placeFrame falls back to
    // moveOffset_ and the frame lands exactly on its resting place.
    connect(moveBack_, &QVariantAnimation::finished, this, [this] { placeFrame(); });

    // Visual only: the new round is in place at once, the veil over it fades out.
    pendingChange_ = new QVariantAnimation(this);
    pendingChange_->setObjectName(QStringLiteral("pendingChange"));
    pendingChange_->setDuration(pendingChangeMs);
    pendingChange_->setEasingCurve(QEasingCurve::OutCubic);
    pendingChange_->setStartValue(1.0);
    pendingChange_->setEndValue(0.0);
    connect(pendingChange_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) {
                // The frame's layout may have placed the rounds area since the start.
                veil_->setGeometry(area_->geometry());
                veil_->setStrength(value.toDouble());
            });
    connect(pendingChange_, &QVariantAnimation::finished, this, [this] { veil_->hide(); });
}

// The header is two nested rows. The grip takes all spare width and holds the handle, live dot,
// status and hint; the round count and the buttons follow it at their own width.
QWidget* AnswerBand::buildHeader()
{
    auto* header = new QWidget(frame_);
    header->setObjectName(QStringLiteral("header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(headerSpacing);

    grip_ = new BandGrip(header);
    auto* grip = new QHBoxLayout(grip_);
    grip->setContentsMargins(0, 0, 0, 0);
    grip->setSpacing(gripSpacing);
    grip->addWidget(new BandSymbol(QStringLiteral("line.3.horizontal"), 9, bandColours::tertiary(), grip_), 0,
                    Qt::AlignVCenter);
    liveDot_ = new BandDot(6, bandColours::role(&Palette::accent), grip_);
    liveDot_->setObjectName(QStringLiteral("liveDot"));
    grip->addWidget(liveDot_, 0, Qt::AlignVCenter);
    status_ = new PaletteLabel(QString(), fonts::withLetterSpacing(fonts::monospaced(10), 1.4),
                               bandColours::role(&Palette::accent), false, grip_);
    status_->setObjectName(QStringLiteral("status"));
    grip->addWidget(status_, 0, Qt::AlignVCenter);
    hint_ = new ClampedText(QString(), 1, fonts::sized(12), TextTint::Level::secondary, grip_);
    hint_->setObjectName(QStringLiteral("hint"));
    // An ignored width hint keeps a long hint text from widening the header or pushing the buttons
    // out; the hint gets just the room that is left.
    hint_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    grip->addWidget(hint_, 1, Qt::AlignVCenter);
    grip->addSpacing(8);
    // While the hint is hidden, this spacer takes the spare width, so the handle and status stay
    // together at the leading edge.
    grip->addStretch(0);
    row->addWidget(grip_, 1);

    count_ = new PaletteLabel(QString(), fonts::monospaced(9.5), bandColours::tertiary(), false, header);
    count_->setObjectName(QStringLiteral("roundCount"));
    row->addWidget(count_, 0, Qt::AlignVCenter);
    try_ = bandButton(QString(), QStringLiteral("tryButton"), [this] { ask(Chrome::Button::tryAnswer); });
    row->addWidget(try_, 0, Qt::AlignVCenter);

    switch_ = new BandButton(QString(), fonts::sized(10.5, QFont::Medium), bandColours::role(&Palette::accent), header);
    switch_->setObjectName(QStringLiteral("languageSwitch"));
    switch_->setSymbol(QStringLiteral("globe"), 8.5);
    switch_->setToolTip(QStringLiteral("助答用哪种语言回答。自动＝跟着对方问话的语言走。"));
    connect(switch_, &QAbstractButton::clicked, this, [this] { openLanguageMenu(); });
    row->addWidget(switch_, 0, Qt::AlignVCenter);

    latest_ = bandButton(QStringLiteral("回到最新"), QStringLiteral("latestButton"), [this] {
        if (focusedRoundID_.set) {
            focusedRoundID_.set(std::nullopt);
        }
        focusedRoundIDChanged();
    });
    row->addWidget(latest_, 0, Qt::AlignVCenter);
    another_ = bandButton(QStringLiteral("再想一个"), QStringLiteral("anotherButton"),
                          [this] { ask(Chrome::Button::another); });
    row->addWidget(another_, 0, Qt::AlignVCenter);
    // The text is read at the click, not when the button is built, so the button copies what the
    // latest refreshChrome stored.
    copy_ = bandButton(QStringLiteral("复制"), QStringLiteral("copyButton"), [this] {
        if (copyText_) {
            copyPlainText(*copyText_);
        }
    });
    row->addWidget(copy_, 0, Qt::AlignVCenter);
    return header;
}

BandButton* AnswerBand::bandButton(const QString& title, const QString& name, std::function<void()> action)
{
    // header_ is assigned only once buildHeader returns, so a button made there gets its parent
    // from the row->addWidget that follows. A new caller has to add its button to a layout as
    // well.
    auto* button = new BandButton(title, fonts::sized(10.5), bandColours::role(&Palette::accent), header_);
    button->setObjectName(name);
    connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    return button;
}

QWidget* AnswerBand::buildErrorLine()
{
    auto* line = new BandFill(bandColours::role(&Palette::negative, 0.08), frame_);
    line->setObjectName(QStringLiteral("errorLine"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(16, 5, 16, 5);
    row->setSpacing(6);
    const BandColour negative = bandColours::role(&Palette::negative);
    row->addWidget(new BandSymbol(QStringLiteral("exclamationmark.triangle.fill"), 9, negative, line), 0,
                   Qt::AlignVCenter);
    errorText_ = new ClampedText(QString(), 2, fonts::sized(10.5), TextTint(&Palette::negative), line);
    errorText_->setObjectName(QStringLiteral("errorText"));
    row->addWidget(errorText_, 1, Qt::AlignVCenter);
    auto* retry = new BandButton(QStringLiteral("重试"), fonts::sized(10.5, QFont::Medium), negative, line);
    retry->setObjectName(QStringLiteral("retryButton"));
    connect(retry, &QAbstractButton::clicked, this, [this] { ask(Chrome::Button::retry); });
    row->addWidget(retry, 0, Qt::AlignVCenter);
    line->hide();
    return line;
}

void AnswerBand::setPlacement(Placement placement)
{
    placement_ = std::move(placement);
    placementChanged();
}

void AnswerBand::placementChanged()
{
    refreshChrome();
}

// Asks the owner each time and caches nothing, so a change shows at the next refresh. The test
// comes first because calling an empty std::function throws.
bool AnswerBand::onTop() const
{
    return placement_.onTop ? placement_.onTop() : false;
}

double AnswerBand::bandShare() const
{
    return placement_.bandShare ? placement_.bandShare() : 0.5;
}

// The one source of the frame's height: refreshChrome, sizeHint, placeFrame and resizeBy all ask
// here, which keeps the drawn frame and the reported size in step.
std::optional<double> AnswerBand::drawnHeight() const
{
    return Chrome::drawnHeight(body_.fills, bandShare(), paneHeight_);
}

void AnswerBand::ask(Chrome::Button button)
{
    viewModel_.suggestResponse(Chrome::request(button));
}

// Collects the view model's state and the latest body into HeaderInputs, lets Chrome::header
// decide what the header shows, then applies that and the height. Before buildChrome has run it
// does nothing, so early calls are harmless.
void AnswerBand::refreshChrome()
{
    if (!frame_) {
        return;
    }
    const bool pinned = body_.focused.has_value();
    const bool suggesting = viewModel_.isSuggesting();
    const bool awaits = viewModel_.awaitsAnswer();
    const std::vector<ResponseSuggestion>& history = viewModel_.suggestionHistory();

    Chrome::HeaderInputs in;
    in.roundCount = int(rounds_.size());
    in.fills = body_.fills;
    in.pinned = pinned;
    in.isSuggesting = suggesting;
    in.awaitsAnswer = awaits;
    in.isLive = viewModel_.isLiveInterpreting();
    in.hasAPIKey = viewModel_.passes().hasAPIKey();
    in.hasAnswers = !history.empty();
    // body_.focused is an index into rounds_, so both must stem from the same update, and the
    // pinned round must hold at least one answer for back(). Without a pin the newest answer of
    // the history is the copy source.
    if (pinned) {
        in.copySource = rounds_[*body_.focused].answers.back();
    } else if (!history.empty()) {
        in.copySource = history.back();
    }
    const Chrome::Header header = Chrome::header(in);

    header_->setFixedHeight(body_.fills ? Chrome::headerHeightFilled : Chrome::headerHeightEmpty);
    liveDot_->setVisible(header.liveDot);
    status_->setText(header.status);
    if (header.spinner && !busy_) {
        busy_ = progressIndicator(grip_);
        busy_->setObjectName(QStringLiteral("headerBusy"));
        // The indicator is scaled from the size it was built with: one 20 pixels wide becomes 11.
        // That is why this runs once, right after creation, and not on every refresh.
        busy_->setFixedSize(int(std::lround(busy_->width() * busyScale)), int(std::lround(busy_->height() * busyScale)));
        auto* grip = static_cast<QHBoxLayout*>(grip_->layout());
        // The position is looked up from the status label, so the indicator lands between status
        // and hint even if items are added before them.
        grip->insertWidget(grip->indexOf(status_) + 1, busy_, 0, Qt::AlignVCenter);
    } else if (!header.spinner && busy_) {
        // A hidden busy indicator would still run its animation: it goes.
        delete busy_;
        busy_ = nullptr;
    }
    hint_->setVisible(header.hint.has_value());
    hint_->setText(header.hint.value_or(QString()));
    count_->setVisible(header.roundCount.has_value());
    count_->setText(header.roundCount.value_or(QString()));
    try_->setVisible(header.tryButton.has_value());
    try_->setText(header.tryButton.value_or(QString()));
    try_->setEnabled(header.tryEnabled);
    switch_->setText(Chrome::shortLabel(viewModel_.settings().replyLanguage, viewModel_.replyLanguageInUse()));
    switch_->updateGeometry();
    latest_->setVisible(header.latestButton);
    another_->setVisible(header.anotherButton);
    another_->setEnabled(header.anotherEnabled);
    // Text and visibility come from the same header value, so the copy button shows only while
    // there is something stored to copy.
    copyText_ = header.copyText;
    copy_->setVisible(header.copyText.has_value());

    hairline_->setVisible(body_.fills);
    const std::optional<QString>& error = viewModel_.suggestionError();
    const bool showsError = Chrome::showsErrorLine(error.has_value(), suggesting, awaits, pinned);
    errorText_->setText(error.value_or(QString()));
    errorLine_->setVisible(showsError);

    const std::optional<double> height = drawnHeight();
    // Without a drawn height there is nothing to drag, so the lip goes away; resizeBy returns
    // early in the same case.
    lip_->setVisible(height.has_value());
    if (height) {
        frame_->setFixedHeight(int(std::lround(*height)));
    } else {
        // Undoes an earlier setFixedHeight. Otherwise a band going back to its natural height
        // would stay locked at the last one.
        frame_->setMinimumHeight(0);
        frame_->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    // The height or the padding may have changed, so the parent's layout must ask for sizeHint
    // again; placeFrame then arranges the frame inside the band.
    updateGeometry();
    placeFrame();
}

// Uses the same padding, height and rounding as placeFrame; the two must change together, or the
// layout would reserve a different height than the frame takes. Before the chrome exists the base
// class answers.
QSize AnswerBand::sizeHint() const
{
    if (!frame_) {
        return SkinnedWidget::sizeHint();
    }
    const QMargins padding = Chrome::containerPadding(onTop());
    const std::optional<double> height = drawnHeight();
    const int frameHeight = height ? int(std::lround(*height)) : frame_->sizeHint().height();
    return {frame_->sizeHint().width() + padding.left() + padding.right(),
            frameHeight + padding.top() + padding.bottom()};
}

QSize AnswerBand::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    // The band may become as narrow as the layout likes, but its height is not to be squeezed
    // below the hint.
    return {0, hint.height()};
}

void AnswerBand::resizeEvent(QResizeEvent* event)
{
    SkinnedWidget::resizeEvent(event);
    placeFrame();
}

// Lays out the frame and its overlays by hand; no layout manages the frame inside the band. The
// height comes from drawnHeight or the frame's hint, never from the band's own height, so the
// resize that setFixedHeight below may cause leads to the same result and settles.
void AnswerBand::placeFrame()
{
    const QMargins padding = Chrome::containerPadding(onTop());
    const std::optional<double> height = drawnHeight();
    const int frameHeight = height ? int(std::lround(*height)) : frame_->sizeHint().height();
    const QRect inner(padding.left(), padding.top(), std::max(0, width() - padding.left() - padding.right()),
                      frameHeight);
    // The way back after a drag is drawn eased; the offset itself is already 0.
    const double offset =
        moveBack_ && moveBack_->state() == QAbstractAnimation::Running ? moveBack_->currentValue().toDouble() : moveOffset_;
    // The offset shifts only the frame within the band. The band's own geometry stays, so nothing
    // around it is laid out again during a drag.
    frame_->setGeometry(inner.translated(0, int(std::lround(offset))));
    veil_->setGeometry(area_->geometry());
    border_->setGeometry(frame_->rect());
    border_->raise();
    // The lip lies on the edge that faces the captions.
    const int lipTop = onTop() ? frame_->height() - Chrome::lipHeight : 0;
    lip_->setGeometry(0, lipTop, frame_->width(), Chrome::lipHeight);
    // Raised after the border, the lip ends up on top and receives the mouse along its edge.
    lip_->raise();
    if (height) {
        setFixedHeight(frameHeight + padding.top() + padding.bottom());
    } else {
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    // The shadow is painted by the band from the frame's geometry, so it has to be redrawn
    // whenever the frame moves.
    update();
}

// The shadow reaches beyond the frame, where the frame itself cannot paint. The band draws it in
// its padding, and the frame, a child, is painted over the middle.
void AnswerBand::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintShadow(painter, QRectF(frame_->geometry()));
}

void AnswerBand::animatePendingChange()
{
    // A stop midway does not emit finished, so the veil is not hidden by it; a second change
    // during the fade starts again from full strength.
    pendingChange_->stop();
    // The rounds area may just have been shown: place it before covering it.
    frame_->layout()->activate();
    veil_->setStrength(1);
    veil_->setGeometry(area_->geometry());
    // With no rounds area left there is nothing to ease in.
    veil_->setVisible(area_->isVisibleTo(frame_));
    // The veil must cover the rounds but not the border or the lip, so those two are raised again
    // after it.
    veil_->raise();
    border_->raise();
    lip_->raise();
    pendingChange_->start();
}

// dy is the whole distance since the drag began, so it replaces the offset and is not added to it.
// Stopping the way back first matters when the grip is caught in mid-return: placeFrame prefers a
// running animation over moveOffset_.
void AnswerBand::moveBy(double dy)
{
    moveBack_->stop();
    moveOffset_ = dy;
    placeFrame();
}

// Settles the side, writing it only when it changes, then eases the frame home. Released at -120
// with the side unchanged, it starts 120 pixels above its place, is at -15 after half of the 180
// ms (OutCubic has covered 87.5 %) and ends at 0.
void AnswerBand::endMove(double dy)
{
    const bool top = Chrome::onTopAfterMove(onTop(), dy);
    if (top != onTop() && placement_.setOnTop) {
        placement_.setOnTop(top);
    }
    moveBack_->stop();
    // The start value has to be taken before moveOffset_ is cleared below. From then on
    // moveOffset() reports 0 while the frame is still on its way.
    moveBack_->setStartValue(moveOffset_);
    moveBack_->setEndValue(0.0);
    moveOffset_ = 0;
    moveBack_->start();
}

void AnswerBand::resizeBy(double dy)
{
    // The share is a fraction of the pane's height, so without a pane height there is nothing to
    // compute.
    if (paneHeight_ <= 0) {
        return;
    }
    const std::optional<double> height = drawnHeight();
    if (!height) {
        return;
    }
    // The height is kept from the first step of the drag because dy counts from there. With a base
    // of 300, steps of 10 and then 25 are worked out from 300 both times; using the current height
    // would count the first 10 twice.
    if (!dragBaseHeight_) {
        dragBaseHeight_ = *height;
    }
    const std::optional<double> share = Chrome::lipShare(*dragBaseHeight_, dy, onTop(), paneHeight_);
    if (share && placement_.setBandShare) {
        placement_.setBandShare(*share);
    }
    // Reads the share back through the placement, so the frame follows what the owner stored, not
    // the value computed here.
    refreshChrome();
}

void AnswerBand::openLanguageMenu()
{
    // Only one menu exists at a time. The QPointer clears itself when a closed menu is deleted, so
    // languageMenu() then returns null, and deleting null here does nothing.
    delete languageMenu_.data();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    languageMenu_ = menu;
    const ReplyLanguage current = viewModel_.settings().replyLanguage;
    for (const ReplyLanguage language : {ReplyLanguage(ReplyLanguage::auto_), ReplyLanguage(ReplyLanguage::japanese),
                                         ReplyLanguage(ReplyLanguage::chinese)}) {
        const QString symbol = language == current ? QStringLiteral("checkmark") : QStringLiteral("globe");
        // Drawn at the screen's pixel ratio so the icon stays sharp on scaled displays.
        const QPixmap pixmap = Symbols::pixmap(symbol, palette().color(QPalette::WindowText), 14, devicePixelRatioF());
        QAction* action = menu->addAction(QIcon(pixmap), Chrome::languageTitle(language));
        action->setData(symbol);
        connect(action, &QAction::triggered, this, [this, language] { viewModel_.setReplyLanguage(language); });
    }
    menu->addSeparator();
    QAction* description = menu->addAction(Chrome::languageDescription(current));
    // The last entry only explains the current choice; disabled, it cannot be picked.
    description->setEnabled(false);
    // popup returns at once, unlike exec, so the band keeps updating while the menu is open under
    // the switch's lower left corner.
    menu->popup(switch_->mapToGlobal(QPoint(0, switch_->height())));
}

} // namespace aurelin
