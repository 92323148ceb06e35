#include "views/answers/answer_band.h"

#include "session/core/translator_view_model.h"
#include "views/answers/expansion_row.h"
#include "views/assist/assist_preflight_checks.h"
#include "views/clipboard.h"
#include "views/design/fonts.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace aurelin {

namespace {

PaletteLabel* selectableText(const QString& text, const QFont& font, const BandColour& colour, QWidget* parent)
{
    auto* label = new PaletteLabel(text, font, colour, true, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

QWidget* AnswerBand::answerColumn(const std::vector<ResponseSuggestion>& answers, bool showsProgress)
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("answerColumn"));
    QVBoxLayout* layout = bandColumn(box, 10);
    const std::vector<AnswerBandRules::ColumnEntry> entries = AnswerBandRules::answerColumn(answers);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        QWidget* row = entries[i].held ? heldRow(answers[i])
                                       : answerRows(answers[i], entries[i].isLatest, entries[i].showsKind, true);
        if (row) {
            row->setProperty("answerID", answers[i].id);
            layout->addWidget(row);
        }
    }
    // Built whenever it may show: requests start and end under a round the user is reading,
    // and the row then only shows or hides (followRequestStates).
    if (showsProgress) {
        const std::optional<QString> progress = AnswerBandRules::progressText(
            answers, showsProgress, viewModel_.isSuggesting(), viewModel_.awaitsAnswer());
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("progress"));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(progressIndicator(line), 0, Qt::AlignVCenter);
        auto* text = new PaletteLabel(progress.value_or(QString()), fonts::sized(12 * textScale_, QFont::Medium),
                                      bandColours::role(&Palette::accent), false, line);
        text->setObjectName(QStringLiteral("progressText"));
        row->addWidget(text, 0, Qt::AlignVCenter);
        row->addStretch(1);
        QWidget* labelledRow = labelled(QString(), std::nullopt, 0, line);
        labelledRow->setObjectName(QStringLiteral("progressRow"));
        labelledRow->setVisible(progress.has_value());
        layout->addWidget(labelledRow);
    }
    return box;
}

void AnswerBand::followRequestStates(QWidget& round, const std::vector<ResponseSuggestion>& answers,
                                     bool allowsActions) const
{
    if (auto* row = round.findChild<QWidget*>(QStringLiteral("progressRow"))) {
        const std::optional<QString> progress = AnswerBandRules::progressText(
            answers, allowsActions, viewModel_.isSuggesting(), viewModel_.awaitsAnswer());
        if (progress) {
            round.findChild<QLabel*>(QStringLiteral("progressText"))->setText(*progress);
        }
        row->setVisible(progress.has_value());
    }
    const ResponseSuggestion* last = answers.empty() ? nullptr : &answers.back();
    const std::vector<SuggestionExpansion> offered =
        allowsActions ? viewModel_.suggestionExpansions() : std::vector<SuggestionExpansion>{};
    if (auto* side = round.findChild<SideColumnBox*>(QStringLiteral("sideColumn"))) {
        const AnswerBandRules::SideColumn plan = AnswerBandRules::sideColumn(last, allowsActions, offered);
        if (auto* followUps = side->findChild<QWidget*>(QStringLiteral("followUps"))) {
            followUps->setVisible(plan.followUps);
        }
        if (auto* placeholder = side->findChild<QWidget*>(QStringLiteral("placeholder"))) {
            placeholder->setVisible(plan.placeholder.has_value());
        }
    } else if (auto* followUps = round.findChild<QWidget*>(QStringLiteral("followUps"))) {
        followUps->setVisible(AnswerBandRules::narrowExtras(last, allowsActions, offered).followUps);
    }
}

QWidget* AnswerBand::heldRow(const ResponseSuggestion& answer)
{
    if (answer.replies.empty()) {
        return nullptr;
    }
    const SuggestedReply reply = answer.replies.front();
    const double size = AnswerBandRules::replySize(false, false) * textScale_;
    auto menu = [reply] {
        return CaptionMenus::Items{{QStringLiteral("复制这句"), [text = reply.text] { copyPlainText(text); }}};
    };
    ReplyLine::Look look;
    look.language = answer.language;
    look.size = size;
    look.dimmed = true;
    auto* line = new ReplyLine(reply.text, viewModel_.furigana(reply).value_or(reply.text), look, menu);
    line->setObjectName(QStringLiteral("replyLine"));
    replyLines_.insert(reply.id, line);
    auto* row = new MenuRow(menu);
    row->setObjectName(QStringLiteral("heldRow"));
    auto* layout = bandColumn(row, 0);
    layout->addWidget(labelled(answer.kind.label(), TextTint(&Palette::warning).atOpacity(0.8),
                               AnswerBandRules::labelInset(size, answer.language), line));
    return row;
}

QWidget* AnswerBand::answerRows(const ResponseSuggestion& answer, bool isLatest, bool showsKind, bool inMargin)
{
    if (answer.replies.empty()) {
        return nullptr;
    }
    const bool wide = AnswerBandRules::roundWidths(workAreaWidth_).wide;
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("answerRows"));
    QVBoxLayout* layout = bandColumn(box, 4);
    if (const std::optional<AnswerBandRules::Warning> warning = AnswerBandRules::warning(answer)) {
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("warning"));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        const QFont font = fonts::sized(11 * textScale_, QFont::Medium);
        auto* icon = new BandSymbol(warning->symbol, QFontMetricsF(font).height() * 0.9, bandColours::orange(), line);
        row->addWidget(icon, 0, Qt::AlignVCenter);
        auto* text = new PaletteLabel(warning->text, font, bandColours::orange(), true, line);
        text->setObjectName(QStringLiteral("warningText"));
        row->addWidget(text, 1);
        layout->addWidget(slot(std::nullopt, std::nullopt, 0, inMargin, line));
    }
    const std::vector<AnswerBandRules::ReplySlot> shownSlots =
        AnswerBandRules::replySlots(answer, isLatest, showsKind, wide, textScale_);
    for (std::size_t j = 0; j < shownSlots.size(); ++j) {
        const AnswerBandRules::ReplySlot& s = shownSlots[j];
        ReplyLine* line = replyLine(answer.replies[j], answer, s.isLatest, s.size);
        const std::optional<TextTint> tint =
            s.warningTint ? std::optional<TextTint>(TextTint(&Palette::warning)) : std::nullopt;
        QWidget* entry = slot(s.label, tint, s.labelInset, inMargin, line);
        layout->addWidget(entry);
    }
    return box;
}

ReplyLine* AnswerBand::replyLine(const SuggestedReply& reply, const ResponseSuggestion& answer, bool isLatest,
                                 double size)
{
    ReplyLine::Look look;
    look.language = answer.language;
    look.size = size;
    look.dimmed = !isLatest;
    if (AnswerBandRules::showsReplyGloss(reply, answer.language, viewModel_.settings().targetLanguage)) {
        look.gloss = reply.translation;
        look.glossSize = (isLatest ? 13 : 11) * textScale_;
    }
    const QString annotated = answer.language == ReplyLanguage::Resolved::japanese
                                  ? viewModel_.furigana(reply).value_or(reply.text)
                                  : reply.text;
    // Built each time it opens, from the state of that moment.
    auto menu = [this, reply, answer] { return replyMenu(reply, answer); };
    auto* line = new ReplyLine(reply.text, annotated, look, menu);
    line->setObjectName(QStringLiteral("replyLine"));
    replyLines_.insert(reply.id, line);
    return line;
}

CaptionMenus::Items AnswerBand::replyMenu(const SuggestedReply& reply, const ResponseSuggestion& answer) const
{
    const std::vector<SuggestionExpansion> expansions =
        AnswerBandRules::expansionsForLine(answer, viewModel_.suggestionHistory(), viewModel_.isSuggesting(),
                                           viewModel_.awaitsAnswer(), viewModel_.suggestionExpansions());
    CaptionMenus::Items items;
    for (const AnswerBandRules::MenuEntry& entry : AnswerBandRules::replyMenu(answer, expansions)) {
        switch (entry.kind) {
        case AnswerBandRules::MenuEntry::Kind::copyLine:
            items.push_back({entry.text, [text = reply.text] { copyPlainText(text); }});
            break;
        case AnswerBandRules::MenuEntry::Kind::copyWithKeyPoints:
            items.push_back({entry.text, [text = answer.copyText()] { copyPlainText(text); }});
            break;
        case AnswerBandRules::MenuEntry::Kind::divider:
            items.push_back(CaptionMenuItem::divider());
            break;
        case AnswerBandRules::MenuEntry::Kind::expansion:
            items.push_back({entry.text, [vm = &viewModel_, expansion = *entry.expansion, reply, answer] {
                                 // The menu stays open while requests start and end: a follow-up
                                 // it offered is asked only while the line still offers it.
                                 const std::vector<SuggestionExpansion> now = AnswerBandRules::expansionsForLine(
                                     answer, vm->suggestionHistory(), vm->isSuggesting(), vm->awaitsAnswer(),
                                     vm->suggestionExpansions());
                                 if (std::find(now.begin(), now.end(), expansion) != now.end()) {
                                     vm->expandSuggestion(expansion, reply);
                                 }
                             }});
            break;
        }
    }
    return items;
}

QWidget* AnswerBand::sideColumn(const ResponseSuggestion* answer, bool allowsExpansion)
{
    const std::vector<SuggestionExpansion> offered =
        answer && allowsExpansion ? viewModel_.suggestionExpansions() : std::vector<SuggestionExpansion>{};
    const AnswerBandRules::SideColumn plan = AnswerBandRules::sideColumn(answer, allowsExpansion, offered);
    auto* box = new SideColumnBox;
    box->setObjectName(QStringLiteral("sideColumn"));
    // The placeholder and the follow-ups trade places as follow-ups come and go: both are built
    // whenever they may show, and only shown or hidden after that (followRequestStates).
    const std::optional<QString> placeholder = AnswerBandRules::sideColumn(answer, allowsExpansion, {}).placeholder;
    if (placeholder) {
        auto* section = new QWidget(box);
        section->setObjectName(QStringLiteral("placeholder"));
        QVBoxLayout* layout = bandColumn(section, 6);
        layout->addWidget(eyebrow(QStringLiteral("接着可以")), 0, Qt::AlignLeft);
        auto* text = new PaletteLabel(*placeholder, fonts::sized(12 * textScale_), bandColours::tertiary(), true,
                                      section);
        text->setObjectName(QStringLiteral("placeholderText"));
        layout->addWidget(text);
        section->setVisible(plan.placeholder.has_value());
        box->column().addWidget(section);
    }
    if (answer && allowsExpansion) {
        auto* section = new QWidget(box);
        section->setObjectName(QStringLiteral("followUps"));
        QVBoxLayout* layout = bandColumn(section, 6);
        layout->addWidget(eyebrow(QStringLiteral("接着可以")), 0, Qt::AlignLeft);
        layout->addWidget(new ExpansionRow(viewModel_, textScale_, 2, section));
        section->setVisible(plan.followUps);
        box->column().addWidget(section);
    }
    if (plan.keyPoints) {
        auto* section = new QWidget(box);
        section->setObjectName(QStringLiteral("keyPoints"));
        QVBoxLayout* layout = bandColumn(section, 5);
        layout->addWidget(eyebrow(QStringLiteral("要点")), 0, Qt::AlignLeft);
        const QFont font = fonts::sized(12.5 * textScale_);
        const QFontMetricsF metrics(font);
        for (const QString& point : answer->keyPoints) {
            auto* row = new QWidget(section);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(6);
            // The dot's bottom sits 3 above the first line's baseline.
            auto* dotColumn = new QVBoxLayout;
            dotColumn->setContentsMargins(0, qMax(0, qRound(metrics.ascent() - 3 - 4)), 0, 0);
            dotColumn->addWidget(new BandDot(4, bandColours::role(&Palette::accent, 0.5), row));
            dotColumn->addStretch(1);
            line->addLayout(dotColumn);
            auto* text = selectableText(point, font, bandColours::secondary(), row);
            text->setObjectName(QStringLiteral("keyPoint"));
            line->addWidget(text, 1);
            layout->addWidget(row);
        }
        box->column().addWidget(section);
    }
    return box;
}

QWidget* AnswerBand::narrowRound(const std::vector<ResponseSuggestion>& answers, const ResponseSuggestion* last,
                                 bool allowsActions)
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("narrowRound"));
    QVBoxLayout* layout = bandColumn(box, 10);
    layout->addWidget(answerColumn(answers, allowsActions));
    const std::vector<SuggestionExpansion> offered =
        allowsActions ? viewModel_.suggestionExpansions() : std::vector<SuggestionExpansion>{};
    const AnswerBandRules::NarrowExtras extras = AnswerBandRules::narrowExtras(last, allowsActions, offered);
    if (allowsActions) {
        QWidget* row = labelled(QString(), std::nullopt, 0, new ExpansionRow(viewModel_, textScale_, std::nullopt));
        row->setObjectName(QStringLiteral("followUps"));
        row->setVisible(extras.followUps);
        layout->addWidget(row);
    }
    if (extras.keyPointsLine) {
        auto* text = selectableText(*extras.keyPointsLine, fonts::sized(12 * textScale_), bandColours::secondary(),
                                    nullptr);
        text->setObjectName(QStringLiteral("keyPointsLine"));
        layout->addWidget(labelled(QStringLiteral("要点"), std::nullopt, 0, text));
    }
    return box;
}

} // namespace aurelin
