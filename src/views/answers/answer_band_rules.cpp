/*
 * Decides what the answer band shows, and at which sizes, without building a widget. History is
 * grouped into rounds; body and exchanges then settle which round is current, which are history
 * and whether a pending question appears. Further functions plan the inside of a round: its
 * question, label insets, reply slots, warning, menu entries and extras. They keep no state and
 * get what they need as arguments, so the code that builds a view and the code that later updates
 * it reach the same plan from the same input.
 */
#include "views/answers/answer_band_rules.h"

#include "transcript/caption_grouping.h"

#include <algorithm>

namespace aurelin {

namespace {

// An empty question counts as none.
bool hasQuestion(const ResponseSuggestion& answer)
{
    return answer.question && !answer.question->isEmpty();
}

// The answer whose question the round shows.
const ResponseSuggestion* questionPick(const std::vector<ResponseSuggestion>& answers)
{
    // The first answer that is not quick and has a question wins, even if a quick one came before
    // it. For quick A, considered B, considered C the pick is B.
    for (const ResponseSuggestion& answer : answers) {
        if (answer.kind.kindCase() != AnswerKind::Case::quick && hasQuestion(answer)) {
            return &answer;
        }
    }
    // Reached when only quick answers can still have a question. The search runs from the end, so
    // of quick A and quick B it picks B.
    for (auto it = answers.rbegin(); it != answers.rend(); ++it) {
        if (hasQuestion(*it)) {
            return &*it;
        }
    }
    return nullptr;
}

} // namespace

// Groups neighbours with the same round number and keeps their order. Numbers 1, 1, 2 give two
// rounds, while 1, 2, 1 would give three, so history has to arrive with each round's answers
// together.
std::vector<AnswerBandRules::Round> AnswerBandRules::rounds(const std::vector<ResponseSuggestion>& history)
{
    std::vector<Round> result;
    for (const ResponseSuggestion& answer : history) {
        // front() can be read because a round is created with its first answer already in it.
        if (!result.empty() && result.back().answers.front().round == answer.round) {
            result.back().answers.push_back(answer);
        } else {
            result.push_back(Round{{answer}});
        }
    }
    return result;
}

// The pick is known to have a question, so the dereference holds. Text and translation come from
// the same answer and cannot be mixed.
std::optional<AnswerBandRules::Question> AnswerBandRules::question(const std::vector<ResponseSuggestion>& answers)
{
    const ResponseSuggestion* pick = questionPick(answers);
    if (!pick) {
        return std::nullopt;
    }
    return Question{*pick->question, pick->questionTranslation};
}

// Uses the same pick as question, so the label about who asked belongs to the text on show.
bool AnswerBandRules::questionIsMine(const std::vector<ResponseSuggestion>& answers)
{
    const ResponseSuggestion* pick = questionPick(answers);
    return pick && pick->questionIsMine;
}

// A translation that merely repeats the text is dropped; otherwise the language decides whether
// the reader needs one.
bool AnswerBandRules::showsQuestionTranslation(const QString& text, const std::optional<QString>& translation,
                                               TargetLanguage reading)
{
    if (!translation || translation->isEmpty() || *translation == text) {
        return false;
    }
    // Text that does not look Chinese is treated as Japanese; there is no third case.
    const auto language = CaptionGrouping::looksChinese(text) ? ReplyLanguage::Resolved::chinese
                                                               : ReplyLanguage::Resolved::japanese;
    return needsGloss(language, reading);
}

// Finds the focused round by ID and decides whether the pending question takes the stage. A
// focused round takes precedence, but an ID that matches no round leaves focused empty, as if
// nothing had been selected.
AnswerBandRules::Body AnswerBandRules::body(const std::vector<Round>& rounds, const std::optional<QUuid>& focusedRoundID,
                                            const std::optional<PendingQuestion>& pendingQuestion,
                                            std::optional<int> shownPending, AppMode mode)
{
    Body body;
    if (focusedRoundID) {
        for (std::size_t i = 0; i < rounds.size(); ++i) {
            if (rounds[i].id() == *focusedRoundID) {
                body.focused = i;
                break;
            }
        }
    }
    // The pending question appears only once shownPending names its round, so one still waiting
    // for its turn changes nothing here.
    if (!body.focused && pendingQuestion && shownPending && pendingQuestion->round == *shownPending) {
        body.pending = pendingQuestion;
    }
    body.fills = !rounds.empty() || body.pending.has_value();
    // In assist mode the band stays visible with nothing to fill it.
    body.visible = body.fills || mode == AppMode::assist;
    return body;
}

// Splits the rounds into the current one and a history list, newest first. With three rounds and
// no focus, 2 is current and the history is 1, 0. Focusing 0 gives the history 2, 1. A pending
// question puts all three in the history, as it takes the current place itself.
AnswerBandRules::Exchanges AnswerBandRules::exchanges(const std::vector<Round>& rounds,
                                                      std::optional<std::size_t> focused, bool pendingShown)
{
    Exchanges exchanges;
    exchanges.reviewing = focused.has_value();
    exchanges.allowsActions = !focused;
    // An index past the end is not used; the newest round becomes current instead.
    if (focused && *focused < rounds.size()) {
        exchanges.current = focused;
    } else if (!rounds.empty()) {
        exchanges.current = rounds.size() - 1;
    }
    // The test runs before the decrement, so the body sees size - 1 down to 0 and an empty list is
    // skipped without the unsigned index wrapping.
    for (std::size_t i = rounds.size(); i-- > 0;) {
        if (pendingShown || !exchanges.current || rounds[i].id() != rounds[*exchanges.current].id()) {
            exchanges.history.push_back(i);
        }
    }
    return exchanges;
}

// Decides how a pending question comes on screen. Round 5 waiting with nothing shown gives
// waitThenShow; with round 4 still shown it replaces that at once; with 5 already shown it stays.
AnswerBandRules::WaitStep AnswerBandRules::waitStep(std::optional<int> pendingRound, std::optional<int> shownPending)
{
    if (!pendingRound) {
        return WaitStep::clear;
    }
    // pendingRound has a value by now, so two empty optionals cannot match here.
    if (shownPending == pendingRound) {
        return WaitStep::keep;
    }
    return shownPending ? WaitStep::showNow : WaitStep::waitThenShow;
}

// The side column takes 30 percent of the inner width, held between 260 and 340, and the layout is
// wide if at least 480 remains for the main text. A work area of 878 gives inner 854 and side 260,
// leaving 854 - 32 - 20 - 260 - 62 = 480, just wide; 877 is narrow.
AnswerBandRules::RoundWidths AnswerBandRules::roundWidths(double workAreaWidth)
{
    RoundWidths widths;
    widths.inner = std::max(workAreaWidth - 24, 0.0);
    widths.side = std::clamp(widths.inner * 0.3, 260.0, 340.0);
    widths.wide = widths.inner - 32 - 20 - widths.side - 62 >= 480;
    return widths;
}

// The width matters only for the full size; a reduced reply is 15 in either layout.
double AnswerBandRules::replySize(bool fullSize, bool wide)
{
    if (!fullSize) {
        return 15;
    }
    return wide ? 24 : 22;
}

// Lowers the label to suit the reply text beside it, with extra room for the readings above
// Japanese. At size 24 that is 12.96 + 7.975 = 20.935 for Japanese and 7.975 for Chinese.
double AnswerBandRules::labelInset(double size, ReplyLanguage::Resolved language)
{
    const double readings = language == ReplyLanguage::Resolved::japanese ? size * 0.45 * 1.2 : 0;
    return readings + questionLabelInset(size);
}

// 9.5 is the size of the eyebrow type. Text at or below it gets no inset, since the result is cut
// off at 0.
double AnswerBandRules::questionLabelInset(double size)
{
    return std::max((size - 9.5) * 0.55, 0.0);
}

// Returns one entry per answer, which followColumn relies on when it indexes both lists. A quick
// answer is held once another follows it. Quick then considered gives a held entry and a latest
// one showing its kind, while a single considered answer shows no kind.
std::vector<AnswerBandRules::ColumnEntry> AnswerBandRules::answerColumn(const std::vector<ResponseSuggestion>& answers)
{
    std::vector<ColumnEntry> entries;
    const std::size_t n = answers.size();
    for (std::size_t i = 0; i < n; ++i) {
        const bool last = i + 1 == n;
        const AnswerKind::Case kind = answers[i].kind.kindCase();
        if (kind == AnswerKind::Case::quick && !last) {
            entries.push_back(ColumnEntry{true, false, false});
        } else {
            entries.push_back(ColumnEntry{false, last, n > 1 || kind != AnswerKind::Case::considered});
        }
    }
    return entries;
}

// Gives text only while a request is running in a round that may show it and awaitsAnswer is
// false. If the newest answer is quick, the message says the considered one is on its way.
std::optional<QString> AnswerBandRules::progressText(const std::vector<ResponseSuggestion>& answers,
                                                     bool showsProgress, bool isSuggesting, bool awaitsAnswer)
{
    if (!showsProgress || !isSuggesting || awaitsAnswer) {
        return std::nullopt;
    }
    if (!answers.empty() && answers.back().kind.kindCase() == AnswerKind::Case::quick) {
        return QStringLiteral("想好的那句马上到…");
    }
    return QStringLiteral("正在想…");
}

// An answer has at most one warning. isUnclear is tested first and wins when both flags are set,
// and an answer without replies gets none because there is nothing to warn about.
std::optional<AnswerBandRules::Warning> AnswerBandRules::warning(const ResponseSuggestion& answer)
{
    if (answer.replies.empty()) {
        return std::nullopt;
    }
    if (answer.isUnclear) {
        return Warning{QStringLiteral("没听清——下面是请对方再说一遍的话，不是回答"),
                       QStringLiteral("ear.trianglebadge.exclamationmark")};
    }
    if (answer.questionJudgedUnclear) {
        return Warning{QStringLiteral("对方这句可能没听清——下面这条也许答非所问，念之前看一眼"),
                       QStringLiteral("exclamationmark.triangle")};
    }
    return std::nullopt;
}

// Plans the reply lines of an answer that is not held. The latest shows all its replies, an older
// one just the first. Three replies in a wide, latest answer at scale 1 get the sizes 24, 15 and
// 15, the last two labelled as alternatives.
std::vector<AnswerBandRules::ReplySlot> AnswerBandRules::replySlots(const ResponseSuggestion& answer, bool isLatest,
                                                                    bool showsKind, bool wide, double textScale)
{
    std::vector<ReplySlot> shownSlots;
    const std::size_t count = isLatest ? answer.replies.size() : std::min<std::size_t>(answer.replies.size(), 1);
    for (std::size_t j = 0; j < count; ++j) {
        ReplySlot slot;
        if (j == 0) {
            if (showsKind) {
                slot.label = answer.kind.label();
            }
            slot.warningTint = answer.kind.kindCase() == AnswerKind::Case::quick;
            slot.isLatest = isLatest;
            slot.size = replySize(isLatest, wide) * textScale;
        } else {
            slot.label = QStringLiteral("或者");
            slot.size = replySize(false, wide) * textScale;
        }
        // Computed from the scaled size, so the inset follows the text scale too.
        slot.labelInset = labelInset(slot.size, answer.language);
        shownSlots.push_back(slot);
    }
    return shownSlots;
}

bool AnswerBandRules::showsReplyGloss(const SuggestedReply& reply, ReplyLanguage::Resolved language,
                                      TargetLanguage reading)
{
    return !reply.translation.isEmpty() && needsGloss(language, reading);
}

// Follow-ups belong to the newest answer in the history, and only while no request is running or
// awaited. AnswerBand::replyMenu asks this when the menu is built and again when an item is
// chosen.
std::vector<SuggestionExpansion> AnswerBandRules::expansionsForLine(const ResponseSuggestion& answer,
                                                                    const std::vector<ResponseSuggestion>& history,
                                                                    bool isSuggesting, bool awaitsAnswer,
                                                                    const std::vector<SuggestionExpansion>& offered)
{
    if (isSuggesting || awaitsAnswer || history.empty() || history.back().id != answer.id) {
        return {};
    }
    return offered;
}

// Copying the line is offered in any case, and copying with key points only if there are some.
std::vector<AnswerBandRules::MenuEntry> AnswerBandRules::replyMenu(const ResponseSuggestion& answer,
                                                                   const std::vector<SuggestionExpansion>& expansions)
{
    std::vector<MenuEntry> entries{{MenuEntry::Kind::copyLine, QStringLiteral("复制这句"), std::nullopt}};
    if (!answer.keyPoints.isEmpty()) {
        entries.push_back({MenuEntry::Kind::copyWithKeyPoints, QStringLiteral("连要点一起复制"), std::nullopt});
    }
    if (!expansions.empty()) {
        // Added only together with follow-ups, so the menu does not end in a divider.
        entries.push_back({MenuEntry::Kind::divider, {}, std::nullopt});
        for (const SuggestionExpansion expansion : expansions) {
            entries.push_back({MenuEntry::Kind::expansion, title(expansion), expansion});
        }
    }
    return entries;
}

// Follow-ups and key points may appear together; the placeholder appears exactly when both are
// missing. Its wording depends on whether follow-ups can still come.
AnswerBandRules::SideColumn AnswerBandRules::sideColumn(const ResponseSuggestion* answer, bool allowsExpansion,
                                                        const std::vector<SuggestionExpansion>& offered)
{
    SideColumn column;
    column.followUps = answer && allowsExpansion && !offered.empty();
    column.keyPoints = answer && !answer->keyPoints.isEmpty();
    if (!column.followUps && !column.keyPoints) {
        column.placeholder = allowsExpansion ? QStringLiteral("想好的那句到了，这里出追问按钮和要点")
                                             : QStringLiteral("这条回答没有更多要点");
    }
    return column;
}

// Key points become one line, so A and B read as A  ·  B. Unlike sideColumn, the follow-ups here
// do not depend on there being an answer.
AnswerBandRules::NarrowExtras AnswerBandRules::narrowExtras(const ResponseSuggestion* last, bool allowsActions,
                                                            const std::vector<SuggestionExpansion>& offered)
{
    NarrowExtras extras;
    extras.followUps = allowsActions && !offered.empty();
    if (last && !last->keyPoints.isEmpty()) {
        extras.keyPointsLine = last->keyPoints.join(QStringLiteral("  ·  "));
    }
    return extras;
}

// Returns indexes into answers and leaves quick drafts out once a fuller answer exists. Quick then
// considered gives 1 alone. If all are quick they are all listed, so a round with answers does not
// come up empty.
std::vector<std::size_t> AnswerBandRules::historyShown(const std::vector<ResponseSuggestion>& answers)
{
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (answers[i].kind.kindCase() != AnswerKind::Case::quick) {
            shown.push_back(i);
        }
    }
    if (shown.empty()) {
        for (std::size_t i = 0; i < answers.size(); ++i) {
            shown.push_back(i);
        }
    }
    return shown;
}

// The same rule answerColumn uses for a round's kind labels, but counted over the answers shown: a
// lone considered answer needs no label.
bool AnswerBandRules::historyShowsKind(std::size_t shownCount, const AnswerKind& kind)
{
    return shownCount > 1 || kind.kindCase() != AnswerKind::Case::considered;
}

// The question column takes 36 percent of what remains after the fixed parts, between 200 and 360.
// A work area of 800 gives w = 776, which is wide, and (776 - 78 - 16) * 0.36 = 245.52. For very
// small widths the lower bound also absorbs a negative remainder.
AnswerBandRules::HistoryLayout AnswerBandRules::historyLayout(double workAreaWidth)
{
    const double w = workAreaWidth - 24;
    HistoryLayout layout;
    layout.wide = w >= 600;
    layout.questionColumn = std::clamp((std::max(w, 0.0) - 78 - 16) * 0.36, 200.0, 360.0);
    return layout;
}

// While reviewing, the list from exchanges can include rounds newer than the current one, so the
// heading speaks of other questions and not of earlier ones.
QString AnswerBandRules::historyHeading(bool reviewing)
{
    return reviewing ? QStringLiteral("其他问题") : QStringLiteral("之前的问题");
}

} // namespace aurelin
