/*
 * Builds a card that shows what was heard above the teacher's answer, with a replay button or a
 * speaking indicator at the end of the answer's header. The texts are set once in the constructor;
 * afterwards setSpeaking changes just the control and its callback. Both paths store the callback
 * first, let coach_cards::cardControl choose the control from the speaking state and the
 * callback's presence, and pass the result to showControl, which updates the header.
 */
#include "views/coach/coach_card.h"

#include "views/assist/assist_preflight_checks.h"
#include "views/coach/coach_stream_widgets.h"
#include "views/design/fonts.h"
#include "views/design/furigana_text.h"
#include "views/design/label_colors.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace aurelin {

namespace {

QColor accent(const QWidget* widget)
{
    return designPalette(widget).accent;
}

constexpr double symbolSize = 15;

QFont semiboldCaption()
{
    QFont font = fonts::style(fonts::TextStyle::caption);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

CoachCard::CoachCard(const CoachReview& card, bool isSpeaking, std::function<void()> onReplay, QWidget* parent)
    : SkinnedWidget(parent)
    , card_(card)
{
    // Maximum makes the size hint the upper limit for the height, so spare room in a taller parent
    // does not stretch the card.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(4);

    heardCaption_ = new PaletteLabel(QStringLiteral("听到的"), semiboldCaption(), tertiaryText, false);
    column->addWidget(heardCaption_);
    heard_ = new PaletteLabel(card_.heard, fonts::style(fonts::TextStyle::callout), secondaryText, true);
    heard_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An empty heard text still keeps its line under the caption.
    heard_->setMinimumHeight(heard_->fontMetrics().lineSpacing());
    column->addWidget(heard_);
    column->addSpacing(6);

    header_ = new QHBoxLayout;
    header_->setContentsMargins(0, 0, 0, 0);
    header_->setSpacing(6);
    teacherCaption_ = new PaletteLabel(QStringLiteral("老师"), semiboldCaption(), accent, false);
    header_->addWidget(teacherCaption_, 0, Qt::AlignVCenter);
    // The stretch pushes whatever showControl appends later to the right edge, so the header must
    // be complete up to here before the first control is shown.
    header_->addStretch(1);
    column->addLayout(header_);

    answer_ = new FuriganaText(card_.answer, 13, QFont::Normal);
    answer_->setSelectable(true);
    column->addWidget(answer_);

    // Moved before the control is chosen: the presence test below has to read the member, as the
    // parameter is no longer usable after the move.
    onReplay_ = std::move(onReplay);
    showControl(coach_cards::cardControl(isSpeaking, bool(onReplay_)));
}

void CoachCard::setSpeaking(bool isSpeaking, std::function<void()> onReplay)
{
    // No reconnect is needed when the button stays, because its click handler reads onReplay_ at
    // the time of the click.
    onReplay_ = std::move(onReplay);
    showControl(coach_cards::cardControl(isSpeaking, bool(onReplay_)));
}

// Keeps at most one of the two control widgets alive. A change of kind deletes the old widget and
// creates the new one, while the same kind just gets its symbol and tint replaced, so the existing
// button and its connection survive.
void CoachCard::showControl(coach_cards::CardControl control)
{
    using Kind = coach_cards::CardControl::Kind;
    // The second test covers the first call, when control_ may already hold the requested kind by
    // default although no widget exists yet.
    if (control.kind != control_.kind || (!replayButton_ && !speakingIndicator_)) {
        // Deleting a widget also takes it out of header_, and the null pointers let the next call
        // see what exists.
        delete replayButton_;
        replayButton_ = nullptr;
        delete speakingIndicator_;
        speakingIndicator_ = nullptr;
        if (control.kind == Kind::replayButton) {
            replayButton_ = new SymbolButton(control.symbol, control.tint, symbolSize, this);
            replayButton_->setToolTip(QStringLiteral("再念一遍"));
            replayButton_->setAccessibleName(QStringLiteral("再念一遍"));
            connect(replayButton_, &QAbstractButton::clicked, this, [this] {
                // Calling an empty std::function would throw, so a missing callback makes the
                // click do nothing.
                if (onReplay_) {
                    onReplay_();
                }
            });
            header_->addWidget(replayButton_, 0, Qt::AlignVCenter);
            replayButton_->show();
        } else if (control.kind == Kind::speakingIndicator) {
            speakingIndicator_ = new SymbolView(control.symbol, control.tint, symbolSize, this);
            speakingIndicator_->setAccessibleName(QStringLiteral("老师正在朗读"));
            header_->addWidget(speakingIndicator_, 0, Qt::AlignVCenter);
            speakingIndicator_->show();
        }
    } else if (replayButton_) {
        replayButton_->setSymbol(control.symbol, control.tint);
    } else if (speakingIndicator_) {
        speakingIndicator_->setSymbol(control.symbol, control.tint);
    }
    // Stored last, since the comparison above needs the kind shown before this call.
    control_ = std::move(control);
}

void CoachCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Palette palette = designPalette(this);
    // The border lies inside the shape: a one-pixel pen on a rectangle inset by half a pixel.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(withOpacity(palette.hairline, 0.8), 1));
    painter.setBrush(withOpacity(palette.fill, 0.5));
    // On a card 200 wide the outline runs from 0.5 to 199.5, so the pen covers 0 to 200 and no
    // half of it is clipped at the widget's edge.
    painter.drawRoundedRect(shape, radius, radius);
}

} // namespace aurelin
