/*
 * Builds the widgets for earlier rounds: a heading with a count, a rule, and a row that pairs a
 * round's question with its answers. AnswerBandRules decides what is shown and whether the row is
 * wide; the code here only assembles the result. Heading, rule and row share a left inset of 78
 * and a right inset of 16, so their edges line up. Each is returned without a parent, and the
 * caller has to place it in a layout or otherwise take ownership.
 */
#include "views/answers/answer_band.h"

#include "session/core/translator_view_model.h"
#include "views/assist/assist_preflight_checks.h"
#include "views/captions/caption_fonts.h"
#include "views/design/clamped_text.h"
#include "views/design/fonts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace aurelin {

namespace {

// A one-pixel rule in the skin's `hairline` at 60 %.
class HairlineStrip : public SkinnedWidget {
public:
    explicit HairlineStrip(QWidget* parent = nullptr) : SkinnedWidget(parent) { setFixedHeight(1); }

protected:
    // The palette is read at paint time, so a repaint is enough to follow a change of skin.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), withOpacity(designPalette(this).hairline, 0.6));
    }
};

} // namespace

QWidget* AnswerBand::historyHeading(int count, bool reviewing) const
{
    auto* heading = new QWidget;
    heading->setObjectName(QStringLiteral("historyHeading"));
    auto* row = new QHBoxLayout(heading);
    row->setContentsMargins(78, 14, 16, 2);
    row->setSpacing(6);
    row->addWidget(eyebrow(AnswerBandRules::historyHeading(reviewing)), 0, Qt::AlignVCenter);
    // The cast matches the %lld format, which a plain int would not; the number is printed without
    // digit grouping.
    auto* number = new PaletteLabel(QString::asprintf("%lld", static_cast<long long>(count)), fonts::monospaced(9.5),
                                    bandColours::tertiary(), false, heading);
    number->setObjectName(QStringLiteral("historyCount"));
    row->addWidget(number, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return heading;
}

QWidget* AnswerBand::roundRule() const
{
    // The strip fills its whole rectangle, so the insets have to come from a wrapper around it.
    auto* padded = new QWidget;
    padded->setObjectName(QStringLiteral("roundRule"));
    auto* row = new QHBoxLayout(padded);
    row->setContentsMargins(78, 0, 16, 0);
    row->addWidget(new HairlineStrip(padded));
    return padded;
}

// Puts the question inside a clickable pin and the answers in a column of their own, then joins
// the two according to the available width. onFocus must hold a callable, because a click invokes
// it without a check.
QWidget* AnswerBand::historyRow(const std::vector<ResponseSuggestion>& answers, std::function<void()> onFocus)
{
    // These are indexes into answers, not copies, so each must be valid for that same vector in
    // the loop below.
    const std::vector<std::size_t> shown = AnswerBandRules::historyShown(answers);
    const std::optional<AnswerBandRules::Question> q = AnswerBandRules::question(answers);
    const bool mine = AnswerBandRules::questionIsMine(answers);

    // The pin and the answers column start without a parent and get one from the row's layout at
    // the end, so both layout branches must add both widgets.
    auto* pin = new PinButton;
    pin->setObjectName(QStringLiteral("pin"));
    pin->setToolTip(QStringLiteral("把这轮问题和回答放到回答栏顶部，继续阅读时不自动跳走"));
    // The callback is moved into the connection, so onFocus must not be used after this. With the
    // pin as context, the connection ends when the pin is destroyed.
    QObject::connect(pin, &QAbstractButton::clicked, pin, [onFocus = std::move(onFocus)] { onFocus(); });
    auto* pinLabel = new QWidget;
    auto* pinLine = new QHBoxLayout(pinLabel);
    pinLine->setContentsMargins(0, 0, 0, 0);
    pinLine->setSpacing(4);
    const QFont pinFont = fonts::sized(10.5, QFont::Medium);
    pinLine->addWidget(new BandSymbol(QStringLiteral("arrow.up.to.line"), 10.5, bandColours::role(&Palette::accent)),
                       0, Qt::AlignVCenter);
    auto* pinText = new PaletteLabel(QStringLiteral("置顶阅读"), pinFont, bandColours::role(&Palette::accent), false);
    // Inside a button a label would take the button's text role.
    pinText->setForegroundRole(QPalette::WindowText);
    pinLine->addWidget(pinText, 0, Qt::AlignVCenter);
    pinLine->addStretch(1);
    pin->column().addWidget(pinLabel);
    // Without a question, or with an empty one, the pin still appears but holds only its own
    // label.
    if (q && !q->text.isEmpty()) {
        // Sits inside the question check, so the speaker label never stands without a question
        // under it.
        if (mine) {
            auto* mineLabel = new PaletteLabel(QStringLiteral("我说"), fonts::sized(9.5, QFont::Medium),
                                               bandColours::tertiary(), false);
            mineLabel->setForegroundRole(QPalette::WindowText);
            pin->column().addWidget(mineLabel);
        }
        // Question and translation follow textScale_, the small labels do not: at 1.2 the question
        // goes from 12.5 to 15 and the translation from 11.5 to 13.8, while the pin label stays at
        // 10.5.
        auto* question =
            new ClampedText(q->text, 3, CaptionFonts::heard(q->text, 12.5 * textScale_), TextTint::Level::secondary);
        question->setObjectName(QStringLiteral("question"));
        pin->column().addWidget(question);
        // The translation is dereferenced right after this without a test of its own, so this rule
        // has to answer false when there is none.
        if (AnswerBandRules::showsQuestionTranslation(q->text, q->translation, viewModel_.settings().targetLanguage)) {
            auto* gloss =
                new ClampedText(*q->translation, 2, fonts::sized(11.5 * textScale_), TextTint::Level::tertiary);
            gloss->setObjectName(QStringLiteral("questionTranslation"));
            pin->column().addWidget(gloss);
        }
    }

    auto* answersColumn = new QWidget;
    answersColumn->setObjectName(QStringLiteral("historyAnswers"));
    auto* answersLayout = new QVBoxLayout(answersColumn);
    answersLayout->setContentsMargins(0, 0, 0, 0);
    answersLayout->setSpacing(6);
    for (const std::size_t i : shown) {
        const ResponseSuggestion& answer = answers[i];
        // The kind is decided from the number of answers shown, not from the number in the round.
        const AnswerBandRules::ColumnEntry entry{false, false,
                                                 AnswerBandRules::historyShowsKind(shown.size(), answer.kind)};
        answersLayout->addWidget(answerRows(answer, entry, false, answersColumn));
    }

    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("historyRow"));
    // The arrangement is chosen once, from the width at this moment; a later change of width needs
    // a newly built row.
    const AnswerBandRules::HistoryLayout layout = AnswerBandRules::historyLayout(workAreaWidth_);
    // Records the choice on the widget, where it can be read without inspecting the layout.
    row->setProperty("wide", layout.wide);
    if (layout.wide) {
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(78, 10, 16, 10);
        line->setSpacing(20);
        // With the question column fixed, the answers, which carry the only stretch, take the
        // remaining width.
        pin->setFixedWidth(qRound(layout.questionColumn));
        line->addWidget(pin, 0, Qt::AlignTop);
        // Top alignment on both sides keeps the first answer level with the pin when one column is
        // taller.
        line->addWidget(answersColumn, 1, Qt::AlignTop);
    } else {
        auto* stack = new QVBoxLayout(row);
        stack->setContentsMargins(78, 10, 16, 10);
        stack->setSpacing(6);
        // In a narrow row the pin keeps no fixed width and sits above the answers.
        stack->addWidget(pin);
        stack->addWidget(answersColumn);
    }
    return row;
}

} // namespace aurelin
