/*
 * Builds the answer rows of a round and keeps them current without rebuilding what the user is
 * reading. answerColumn makes the container and passes it to followColumn, which matches boxes to
 * answers by ID, and fillAnswerRows then matches reply lines to replies by ID. First build and
 * later update therefore run through the same code. Request state is handled apart from this:
 * followRequestStates shows or hides sections that were built in advance, finding them by object
 * name. Reply menus are put together when opened and check a follow-up again when it is chosen.
 */
#include "views/answers/answer_band.h"

#include "session/core/translator_view_model.h"
#include "views/answers/expansion_row.h"
#include "views/assist/assist_preflight_checks.h"
#include "views/clipboard.h"
#include "views/design/fitted_line.h"
#include "views/design/fonts.h"

#include <QFontMetricsF>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace aurelin {

namespace {

// Used for key points, so that the user can select and copy them with mouse or keyboard.
PaletteLabel* selectableText(const QString& text, const QFont& font, const BandColour& colour, QWidget* parent)
{
    auto* label = new PaletteLabel(text, font, colour, true, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// The menu of a held draft: copying its line is all it offers.
ReplyLine::MenuItems copyOnly(const QString& text)
{
    // Both closures hold their own copy of the text, because the menu opens long after this call
    // has returned.
    return [text] { return CaptionMenus::Items{{QStringLiteral("复制这句"), [text] { copyPlainText(text); }}}; };
}

} // namespace

// Creates the container for a round's answers, with a progress row if asked for, and leaves the
// answer boxes to followColumn.
QWidget* AnswerBand::answerColumn(const std::vector<ResponseSuggestion>& answers, bool showsProgress)
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("answerColumn"));
    QVBoxLayout* layout = bandColumn(box, 10);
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
        // followRequestStates finds the row by this name and its text by progressText, so a rename
        // has to be made in both places.
        labelledRow->setObjectName(QStringLiteral("progressRow"));
        labelledRow->setVisible(progress.has_value());
        // The row goes in before any answer box. followColumn inserts the boxes at indexes counted
        // from 0, which pushes this row down and keeps it last.
        layout->addWidget(labelledRow);
    }
    followColumn(*box, answers);
    return box;
}

// Brings the column in line with the answers: known boxes are refilled, new ones created, the rest
// discarded. Going from answers A, B to B, C, box B moves to index 0, C is inserted at 1, and A,
// pushed behind them, is removed at the end. The column must be one made by answerColumn, as its
// layout is cast to QVBoxLayout.
void AnswerBand::followColumn(QWidget& column, const std::vector<ResponseSuggestion>& answers)
{
    auto* layout = static_cast<QVBoxLayout*>(column.layout());
    QHash<QUuid, AnswerRowsBox*> shown;
    for (AnswerRowsBox* box : column.findChildren<AnswerRowsBox*>(Qt::FindDirectChildrenOnly)) {
        // Reading the ID relies on the box having been filled once, which answerRows does before
        // it hands a box out.
        shown.insert(box->drawn().answer->id, box);
    }
    // Holds one entry per answer in the same order, so both lists can share the index i.
    const std::vector<AnswerBandRules::ColumnEntry> entries = AnswerBandRules::answerColumn(answers);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // take also removes the box from the map and yields null for an unknown ID. Whatever is
        // left in the map after the loop belongs to answers that are gone.
        AnswerRowsBox* box = shown.take(answers[i].id);
        if (box) {
            fillAnswerRows(*box, answers[i], entries[i]);
        } else {
            box = answerRows(answers[i], entries[i], true, &column);
        }
        // Moved without being hidden, so what the user holds in it stays.
        if (layout->indexOf(box) != int(i)) {
            layout->removeWidget(box);
            layout->insertWidget(int(i), box);
        }
    }
    for (AnswerRowsBox* gone : std::as_const(shown)) {
        discardWidget(gone);
    }
}

// Updates a round when requests start or end but its answers stay the same. It builds nothing and
// toggles visibility, so a section left out at build time stays absent.
void AnswerBand::followRequestStates(QWidget& round, const std::vector<ResponseSuggestion>& answers,
                                     bool allowsActions) const
{
    if (auto* row = round.findChild<QWidget*>(QStringLiteral("progressRow"))) {
        const std::optional<QString> progress = AnswerBandRules::progressText(
            answers, allowsActions, viewModel_.isSuggesting(), viewModel_.awaitsAnswer());
        // With nothing to report, the old text stays in the label and the row is hidden below.
        if (progress) {
            round.findChild<QLabel*>(QStringLiteral("progressText"))->setText(*progress);
        }
        row->setVisible(progress.has_value());
    }
    const ResponseSuggestion* last = answers.empty() ? nullptr : &answers.back();
    const std::vector<SuggestionExpansion> offered =
        allowsActions ? viewModel_.suggestionExpansions() : std::vector<SuggestionExpansion>{};
    // The side column is tried first because both layouts name a section followUps but judge it by
    // different rules: sideColumn requires an answer, while narrowExtras looks only at
    // allowsActions and the offers.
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

// Filling the box before returning it is what allows followColumn to read the drawn answer's ID
// without a check.
AnswerRowsBox* AnswerBand::answerRows(const ResponseSuggestion& answer, const AnswerBandRules::ColumnEntry& entry,
                                      bool inMargin, QWidget* parent)
{
    auto* box = new AnswerRowsBox(inMargin, parent);
    fillAnswerRows(*box, answer, entry);
    return box;
}

// Draws an answer into its box, or changes a drawn box to match a newer state of the answer. The
// steps are a plan of reply slots, then the warning, then the reply lines, and last a record of
// what was drawn. A held draft can turn into a full answer in the same box, so whatever one form
// sets, the other has to reset.
void AnswerBand::fillAnswerRows(AnswerRowsBox& box, const ResponseSuggestion& answer,
                                const AnswerBandRules::ColumnEntry& entry)
{
    AnswerRowsBox::Drawn& drawn = box.drawn();
    // Returns early when neither the answer nor its entry changed, leaving the widgets untouched.
    // Text scale and work area width play no part in this comparison.
    if (drawn.answer && *drawn.answer == answer && drawn.entry == entry) {
        return;
    }
    const bool held = entry.held;
    box.setObjectName(held ? QStringLiteral("heldRow") : QStringLiteral("answerRows"));
    box.setProperty("answerID", answer.id);
    // A held draft shows its first reply only, dimmed, without gloss, warning or follow-ups.
    std::vector<AnswerBandRules::ReplySlot> plan;
    if (held) {
        if (!answer.replies.empty()) {
            AnswerBandRules::ReplySlot first;
            first.label = answer.kind.label();
            first.warningTint = true;
            // Gives 15 before scaling. For Japanese at scale 1 the inset is then 15 * 0.45 * 1.2 +
            // (15 - 9.5) * 0.55 = 8.1 + 3.025 = 11.125.
            first.size = AnswerBandRules::replySize(false, false) * textScale_;
            first.labelInset = AnswerBandRules::labelInset(first.size, answer.language);
            plan.push_back(first);
        }
        box.setMenu(copyOnly(answer.replies.empty() ? QString() : answer.replies.front().text));
    } else {
        plan = AnswerBandRules::replySlots(answer, entry.isLatest, entry.showsKind,
                                           AnswerBandRules::roundWidths(workAreaWidth_).wide, textScale_);
        // Clears the copy menu that the box may still have from its time as a held draft.
        box.setMenu({});
    }

    const std::optional<AnswerBandRules::Warning> warning =
        held ? std::nullopt : AnswerBandRules::warning(answer);
    // A warning whose text changed is thrown away as well. Setting the pointer to null lets the
    // next block build the replacement.
    if (drawn.warning && (!warning || warning->text != drawn.warningText)) {
        discardWidget(drawn.warning);
        drawn.warning = nullptr;
    }
    if (warning && !drawn.warning) {
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("warning"));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        const QFont font = fonts::sized(11 * textScale_, QFont::Medium);
        // The symbol is sized from the font's line height, so it grows with the text scale.
        auto* icon = new BandSymbol(warning->symbol, QFontMetricsF(font).height() * 0.9, bandColours::orange(), line);
        row->addWidget(icon, 0, Qt::AlignVCenter);
        auto* text = new PaletteLabel(warning->text, font, bandColours::orange(), true, line);
        text->setObjectName(QStringLiteral("warningText"));
        row->addWidget(text, 1);
        // Goes through slot without a label, so in margin mode the warning lines up with the reply
        // text below it.
        drawn.warning = slot(std::nullopt, std::nullopt, 0, box.inMargin(), line);
        drawn.warningText = warning->text;
        // The warning takes index 0, and the placement loop further down counts on that when it
        // starts the replies at 1.
        box.column().insertWidget(0, drawn.warning);
        drawn.warning->show();
    }

    // Collects the slots in their new order, while drawn.replies shrinks with each match and ends
    // up holding the lines to discard.
    std::vector<AnswerRowsBox::Slot> next;
    for (std::size_t j = 0; j < plan.size(); ++j) {
        const AnswerBandRules::ReplySlot& s = plan[j];
        // The plan is never longer than the replies: a held draft plans one slot if a reply
        // exists, and replySlots plans at most one per reply. The index j is therefore valid in
        // both lists.
        const SuggestedReply& reply = answer.replies[j];
        std::optional<TextTint> tint;
        if (s.warningTint) {
            tint = held ? TextTint(&Palette::warning).atOpacity(0.8) : TextTint(&Palette::warning);
        }
        ReplyLine::Look look = replyLook(reply, answer, s.isLatest, s.size);
        if (held) {
            look.gloss.reset();
        }
        // Japanese replies carry reading marks when the view model has them and fall back to the
        // plain text until then.
        const QString annotated = answer.language == ReplyLanguage::Resolved::japanese
                                      ? viewModel_.furigana(reply).value_or(reply.text)
                                      : reply.text;
        // Built each time it opens, from the state of that moment.
        ReplyLine::MenuItems menu = held ? copyOnly(reply.text)
                                         : ReplyLine::MenuItems([this, reply, answer] { return replyMenu(reply, answer); });
        // Matching is by ID and not by position, so a line keeps its widget when replies are
        // reordered or their text is revised.
        const auto kept = std::find_if(drawn.replies.begin(), drawn.replies.end(),
                                       [&](const AnswerRowsBox::Slot& shown) { return shown.replyID == reply.id; });
        AnswerRowsBox::Slot shown;
        if (kept != drawn.replies.end()) {
            // The slot has to be copied before the erase, which invalidates the iterator.
            shown = *kept;
            drawn.replies.erase(kept);
            relabel(*shown.widget, s.label, tint, s.labelInset, box.inMargin());
            shown.line->follow(reply.text, annotated, look);
            shown.line->setMenu(std::move(menu));
        } else {
            shown.replyID = reply.id;
            shown.line = new ReplyLine(reply.text, annotated, look, std::move(menu));
            shown.line->setObjectName(QStringLiteral("replyLine"));
            shown.widget = slot(s.label, tint, s.labelInset, box.inMargin(), shown.line);
        }
        // Done for kept and new lines alike, so the ID leads to the line now in use.
        replyLines_.insert(reply.id, shown.line);
        next.push_back(shown);
    }
    for (const AnswerRowsBox::Slot& gone : drawn.replies) {
        discardWidget(gone.widget);
    }
    // Replies start below the warning if there is one. With a warning and two replies, the replies
    // belong at indexes 1 and 2.
    int index = drawn.warning ? 1 : 0;
    for (const AnswerRowsBox::Slot& shown : next) {
        // A line already in its place is not taken out of the layout, so an update that changes no
        // order moves nothing.
        if (box.column().indexOf(shown.widget) != index) {
            box.column().removeWidget(shown.widget);
            box.column().insertWidget(index, shown.widget);
            shown.widget->show();
        }
        ++index;
    }
    // Recorded last, after the widgets match. The next call compares against these values to
    // decide whether there is anything to do.
    drawn.replies = std::move(next);
    drawn.answer = answer;
    drawn.entry = entry;
    // An answer without replies keeps its box, hidden, so that replies arriving later can fill it
    // in place.
    box.setHidden(answer.replies.empty());
}

// Turns the display rules into the settings of one line. A translation is attached only when the
// rules call for a gloss, at 13 for the latest reply and 11 for others, before scaling; without
// one, glossSize is left alone.
ReplyLine::Look AnswerBand::replyLook(const SuggestedReply& reply, const ResponseSuggestion& answer, bool isLatest,
                                      double size) const
{
    ReplyLine::Look look;
    look.language = answer.language;
    look.size = size;
    look.dimmed = !isLatest;
    if (AnswerBandRules::showsReplyGloss(reply, answer.language, viewModel_.settings().targetLanguage)) {
        look.gloss = reply.translation;
        look.glossSize = (isLatest ? 13 : 11) * textScale_;
    }
    return look;
}

// Changes the label of a widget made by slot, without touching the content. inMargin must be the
// value the widget was built with, because it decides where the eyebrow is looked for.
void AnswerBand::relabel(QWidget& slotWidget, const std::optional<QString>& label,
                         const std::optional<TextTint>& tint, double labelInset, bool inMargin)
{
    const TextTint shownTint = tint.value_or(TextTint::Level::tertiary);
    if (inMargin) {
        auto* margin = slotWidget.findChild<QWidget*>(QStringLiteral("margin"), Qt::FindDirectChildrenOnly);
        // Repeats the margins labelled set. The inset depends on reply size, so it shifts when a
        // reply stops being the latest.
        margin->layout()->setContentsMargins(0, qRound(labelInset), 0, 0);
        auto* eyebrowLabel = margin->findChild<FittedLine*>(QStringLiteral("eyebrow"));
        eyebrowLabel->setText(label.value_or(QString()));
        eyebrowLabel->setTint(shownTint);
        return;
    }
    auto* eyebrowLabel = slotWidget.findChild<FittedLine*>(QStringLiteral("eyebrow"), Qt::FindDirectChildrenOnly);
    if (!label) {
        // In the stacked shape a missing label means no eyebrow at all. Deleting null does
        // nothing, so a slot that had none passes through here unchanged.
        delete eyebrowLabel;
        return;
    }
    // The stack was built without a label and now needs one, so an eyebrow goes in above the
    // content, just as slot would have placed it.
    if (!eyebrowLabel) {
        eyebrowLabel = static_cast<FittedLine*>(eyebrow(*label, tint));
        static_cast<QVBoxLayout*>(slotWidget.layout())->insertWidget(0, eyebrowLabel, 0, Qt::AlignLeft);
        eyebrowLabel->show();
    }
    eyebrowLabel->setText(*label);
    eyebrowLabel->setTint(shownTint);
}

// Turns the entries chosen by the rules into menu items with actions. The actions keep copies of
// the texts, the reply and the answer, since they run after this function has returned.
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
            // The combined text is made while the menu is being built, so it matches the answer as
            // it was at that time.
            items.push_back({entry.text, [text = answer.copyText()] { copyPlainText(text); }});
            break;
        case AnswerBandRules::MenuEntry::Kind::divider:
            items.push_back(CaptionMenuItem::divider());
            break;
        case AnswerBandRules::MenuEntry::Kind::expansion:
            // Entries of this kind carry an expansion, which makes the dereference valid. It is
            // copied because the list of entries is gone once the loop ends, whereas the view
            // model is held by pointer and must outlive the menu.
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

// Builds the column beside a wide round: placeholder, follow-ups and key points, in that order.
// answer may be null while a round is pending, and then only the placeholder is built.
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
    // Computed with an empty offer list, this is set exactly when the answer has no key points.
    // Key points fill the column by themselves, so beside them a placeholder is never needed.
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
    // Built even when nothing is offered at the moment, because followRequestStates can reveal the
    // section but not create it.
    if (answer && allowsExpansion) {
        auto* section = new QWidget(box);
        section->setObjectName(QStringLiteral("followUps"));
        QVBoxLayout* layout = bandColumn(section, 6);
        layout->addWidget(eyebrow(QStringLiteral("接着可以")), 0, Qt::AlignLeft);
        layout->addWidget(new ExpansionRow(viewModel_, textScale_, 2, section));
        section->setVisible(plan.followUps);
        box->column().addWidget(section);
    }
    // The plan sets keyPoints only for an answer that exists, so answer is not null in this block.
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
            // The 3 is the gap to the baseline and the 4 the dot's height. With an ascent of 12
            // the top margin is 5, so the dot covers 5 to 9 and ends 3 above the baseline. qMax
            // keeps the margin at 0 for very small type.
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

// The layout without a side column: answers first, then follow-ups, then key points on a single
// joined line. last may be null, which leaves out the key points.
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
    // A round that allows actions gets its follow-up row now, hidden if nothing is offered yet,
    // and followRequestStates toggles it later. Other rounds go without it.
    if (allowsActions) {
        QWidget* row = labelled(QString(), std::nullopt, 0, new ExpansionRow(viewModel_, textScale_, std::nullopt));
        row->setObjectName(QStringLiteral("followUps"));
        row->setVisible(extras.followUps);
        layout->addWidget(row);
    }
    if (QWidget* row = keyPointsRow(last)) {
        layout->addWidget(row);
    }
    return box;
}

// Returns null when there is no answer or it has no key points. The false and the empty list
// passed to the rule affect only its follow-ups, which are not read here.
QWidget* AnswerBand::keyPointsRow(const ResponseSuggestion* last) const
{
    const std::optional<QString> points = AnswerBandRules::narrowExtras(last, false, {}).keyPointsLine;
    if (!points) {
        return nullptr;
    }
    // Created without a parent; labelled adopts it when the row's layout takes it in.
    auto* text = selectableText(*points, fonts::sized(12 * textScale_), bandColours::secondary(), nullptr);
    text->setObjectName(QStringLiteral("keyPointsLine"));
    QWidget* row = labelled(QStringLiteral("要点"), std::nullopt, 0, text);
    row->setObjectName(QStringLiteral("keyPointsRow"));
    return row;
}

} // namespace aurelin
