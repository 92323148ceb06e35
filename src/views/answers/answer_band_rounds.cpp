/*
 * Builds the widgets of one round of question and answers. currentRound stacks the question row
 * over the answers, while pendingRound puts a busy line where the answers will come. Both ask
 * AnswerBandRules::roundWidths whether a side column fits beside the main column, and both wrap
 * the result in a RoundLayout. Their rows go through labelled, which gives the text a shared left
 * edge. The object names set here matter, because relabel and followRequestStates find widgets by
 * name when they update a round in place.
 */
#include "views/answers/answer_band.h"

#include "session/core/translator_view_model.h"
#include "transcript/caption_grouping.h"
#include "views/assist/assist_preflight_checks.h"
#include "views/captions/caption_fonts.h"
#include "views/design/clamped_text.h"
#include "views/design/fitted_line.h"
#include "views/design/fonts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace aurelin {

// The returned widget is a FittedLine, and relabel casts it back to that type, so the class cannot
// change here alone. Without a tint it falls back to tertiary, the same default relabel uses.
QWidget* AnswerBand::eyebrow(const QString& text, const std::optional<TextTint>& tint)
{
    auto* label = new FittedLine(text, fonts::sized(9.5, QFont::Medium), tint.value_or(TextTint::Level::tertiary));
    label->setObjectName(QStringLiteral("eyebrow"));
    return label;
}

// Puts a small label in a fixed margin column and the content to its right. The content takes the
// remaining width through its stretch of 1. Both widgets become children of the row once they
// enter its layouts.
QWidget* AnswerBand::labelled(const std::optional<QString>& label, const std::optional<TextTint>& tint, double labelInset,
                              QWidget* content)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* margin = new QWidget(row);
    // relabel looks for this name among the row's direct children.
    margin->setObjectName(QStringLiteral("margin"));
    // The width is fixed so that labels of different length leave the content at the same place:
    // 52 plus the spacing of 10 starts it 62 from the row's left edge.
    margin->setFixedWidth(52);
    auto* marginLayout = new QVBoxLayout(margin);
    marginLayout->setContentsMargins(0, qRound(labelInset), 0, 0);
    marginLayout->setSpacing(0);
    // A missing label still gets an eyebrow, with empty text. That keeps the row's structure
    // constant, so relabel can set a label later without building one.
    QWidget* eyebrowLabel = eyebrow(label.value_or(QString()), tint);
    eyebrowLabel->setProperty("trailing", true);
    marginLayout->addWidget(eyebrowLabel, 0, Qt::AlignRight | Qt::AlignTop);
    marginLayout->addStretch(1);
    layout->addWidget(margin, 0, Qt::AlignTop);
    layout->addWidget(content, 1, Qt::AlignTop);
    return row;
}

// Chooses between two shapes: a labelled row, or a stack with the label above the content. The
// stack has an eyebrow only when there is a label, and relabel has to handle both shapes in the
// same way.
QWidget* AnswerBand::slot(const std::optional<QString>& label, const std::optional<TextTint>& tint, double labelInset,
                          bool inMargin, QWidget* content)
{
    if (inMargin) {
        return labelled(label, tint, labelInset, content);
    }
    auto* stack = new QWidget;
    QVBoxLayout* layout = bandColumn(stack, 2);
    if (label) {
        layout->addWidget(eyebrow(*label, tint), 0, Qt::AlignLeft);
    }
    layout->addWidget(content);
    return stack;
}

QWidget* AnswerBand::progressIndicator(QWidget* parent) const
{
    auto* busy = new QProgressBar(parent);
    busy->setObjectName(QStringLiteral("busy"));
    busy->setRange(0, 0); // runs without an end
    busy->setTextVisible(false);
    busy->setFixedSize(16, 6);
    return busy;
}

// Returns null when there is no question text, so callers must test the result before adding it to
// a layout. The translation goes under the question in smaller type when the rules ask for it.
QWidget* AnswerBand::questionRow(const std::optional<QString>& text, const std::optional<QString>& translation,
                                 bool isMine)
{
    if (!text || text->isEmpty()) {
        return nullptr;
    }
    // The same size feeds the label inset below. At a text scale of 1 that is (14 - 9.5) * 0.55 =
    // 2.475, which labelled rounds to 2.
    const double size = 14 * textScale_;
    auto* content = new QWidget;
    QVBoxLayout* layout = bandColumn(content, 2);
    auto* question = new ClampedText(*text, 3, CaptionFonts::heard(*text, size), TextTint::Level::secondary, content);
    question->setObjectName(QStringLiteral("question"));
    layout->addWidget(question);
    // The rule returns false for a missing translation, so the dereference below has a value to
    // read.
    if (AnswerBandRules::showsQuestionTranslation(*text, translation, viewModel_.settings().targetLanguage)) {
        auto* gloss = new ClampedText(*translation, 2, fonts::sized(12 * textScale_), TextTint::Level::tertiary, content);
        gloss->setObjectName(QStringLiteral("questionTranslation"));
        layout->addWidget(gloss);
    }
    QWidget* row = labelled(isMine ? QStringLiteral("我说") : QStringLiteral("对方问"), std::nullopt,
                            AnswerBandRules::questionLabelInset(size), content);
    row->setObjectName(QStringLiteral("questionRow"));
    return row;
}

// Answers are in order, with the newest last. When allowsActions is false, the round is built
// without a progress row and without follow-ups.
QWidget* AnswerBand::currentRound(const std::vector<ResponseSuggestion>& answers, bool allowsActions)
{
    const std::optional<AnswerBandRules::Question> q = AnswerBandRules::question(answers);
    const bool mine = AnswerBandRules::questionIsMine(answers);
    // Points into the caller's vector and is read only while the widgets are being built.
    const ResponseSuggestion* last = answers.empty() ? nullptr : &answers.back();
    const AnswerBandRules::RoundWidths widths = AnswerBandRules::roundWidths(workAreaWidth_);

    auto* content = new QWidget;
    content->setProperty("wide", widths.wide);
    QWidget* question = questionRow(q ? std::optional<QString>(q->text) : std::nullopt,
                                    q ? q->translation : std::nullopt, mine);
    if (widths.wide) {
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(20);
        auto* main = new QWidget(content);
        // The narrow layout gives this name to content itself, so either layout has one widget
        // called roundMain.
        main->setObjectName(QStringLiteral("roundMain"));
        QVBoxLayout* mainLayout = bandColumn(main, 12);
        if (question) {
            mainLayout->addWidget(question);
        }
        mainLayout->addWidget(answerColumn(answers, allowsActions));
        row->addWidget(main, 1, Qt::AlignTop);
        QWidget* side = sideColumn(last, allowsActions);
        // The side column keeps its computed width while the main column stretches over the rest.
        side->setFixedWidth(qRound(widths.side));
        row->addWidget(side, 0, Qt::AlignTop);
    } else {
        content->setObjectName(QStringLiteral("roundMain"));
        QVBoxLayout* stack = bandColumn(content, 12);
        if (question) {
            stack->addWidget(question);
        }
        stack->addWidget(narrowRound(answers, last, allowsActions));
    }
    auto* round = new RoundLayout(content, bandColours::role(&Palette::accentSoft));
    round->setObjectName(QStringLiteral("currentRound"));
    return round;
}

// Stands in for a round that has no answers yet. The question is shown as the other party's, since
// questionRow gets false for isMine.
QWidget* AnswerBand::pendingRound(const PendingQuestion& pending)
{
    const AnswerBandRules::RoundWidths widths = AnswerBandRules::roundWidths(workAreaWidth_);
    auto* content = new QWidget;
    QVBoxLayout* stack = bandColumn(content, 12);
    if (QWidget* question = questionRow(pending.text, pending.translation, false)) {
        stack->addWidget(question);
    }
    auto* thinking = new QWidget;
    auto* line = new QHBoxLayout(thinking);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(progressIndicator(thinking), 0, Qt::AlignVCenter);
    auto* text = new PaletteLabel(QStringLiteral("正在想怎么回答…"), fonts::sized(16 * textScale_, QFont::Medium),
                                  bandColours::role(&Palette::accent), false, thinking);
    text->setObjectName(QStringLiteral("thinking"));
    line->addWidget(text, 0, Qt::AlignVCenter);
    line->addStretch(1);
    // The empty label keeps the margin column, so the thinking line starts at the same left edge
    // as the question text.
    stack->addWidget(labelled(QString(), std::nullopt, 0, thinking));

    QWidget* body = content;
    if (widths.wide) {
        body = new QWidget;
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(20);
        row->addWidget(content, 1, Qt::AlignTop);
        // With no answer, the side column can hold neither key points nor follow-ups, so it shows
        // its placeholder. Building it now keeps the main column as wide as in a round with
        // answers.
        QWidget* side = sideColumn(nullptr, true);
        side->setFixedWidth(qRound(widths.side));
        row->addWidget(side, 0, Qt::AlignTop);
    }
    auto* round = new RoundLayout(body, bandColours::role(&Palette::accentSoft));
    round->setObjectName(QStringLiteral("pendingRound"));
    return round;
}

} // namespace aurelin
