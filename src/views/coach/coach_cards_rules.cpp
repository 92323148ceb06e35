/*
 * Turns plain values into what the coach stream shows: texts, symbols, bars, controls, the scroll
 * position and which card widgets can be kept. The functions hold no state and touch no widget.
 * The view asks reusedCards before it places cards, then scrollTarget with the previous and new
 * values, and scrollValue once the column is laid out. Where tests are chained, their order sets
 * the priority.
 */
#include "views/coach/coach_cards_rules.h"

#include <algorithm>

namespace aurelin::coach_cards {

namespace {

// Exactly the same card: a widget drawing one draws the other.
bool sameCard(const CoachReview& a, const CoachReview& b)
{
    return a.id == b.id && a.heard == b.heard && a.answer == b.answer;
}

} // namespace

bool showsStream(std::size_t cardCount, bool hasInProgress, bool hasAsking)
{
    return cardCount > 0 || hasInProgress || hasAsking;
}

Placeholder placeholder(bool isRunning, bool hasTalk)
{
    if (!isRunning) {
        return {QStringLiteral("bubble.left.and.text.bubble.right"), QStringLiteral("陪练"),
                QStringLiteral("我说，它用我听得懂的话讲给我，陪我把这段练下去。")};
    }
    if (hasTalk) {
        return {QStringLiteral("waveform"), QStringLiteral("按下面的按钮开始说"),
                QStringLiteral("想停多久都行，说完了再按一下。")};
    }
    return {QStringLiteral("waveform"), QStringLiteral("说点什么吧"),
            QStringLiteral("想说什么都行：说日语、问「这句怎么说」、问语法，它都接。")};
}

Bar bottomBar(bool isRunning, bool hasTalk, bool hasInProgress, bool hasAsking)
{
    if (!isRunning) {
        return Bar::none;
    }
    // Tested before the pending turns, so the talk bar stays up while a turn is collected or sent;
    // the listening bar gives way to either.
    if (hasTalk) {
        return Bar::talk;
    }
    return hasInProgress || hasAsking ? Bar::none : Bar::listening;
}

TalkButton talkButton(CoachTurn turn)
{
    switch (turn) {
    case CoachTurn::listening:
        return {QStringLiteral("说完了"), QStringLiteral("stop.fill"), &Palette::negative, true,
                QStringLiteral("说完按一下，不用管停顿")};
    case CoachTurn::thinking:
        return {QStringLiteral("正在看"), QStringLiteral("ellipsis"), &Palette::accent, false,
                QStringLiteral("在想这句该怎么说")};
    case CoachTurn::ready:
        break;
    }
    return {QStringLiteral("开始说"), QStringLiteral("mic.fill"), &Palette::accent, true,
            QStringLiteral("日语、中文、混着说都行")};
}

CardControl cardControl(bool isSpeaking, bool hasReplay)
{
    const QString speaker = QStringLiteral("speaker.wave.2.fill");
    if (hasReplay) {
        return isSpeaking ? CardControl{CardControl::Kind::replayButton, speaker, Tint::accent}
                          : CardControl{CardControl::Kind::replayButton, QStringLiteral("play.circle"), Tint::secondary};
    }
    if (isSpeaking) {
        return {CardControl::Kind::speakingIndicator, speaker, Tint::accent};
    }
    return {};
}

PendingControl pendingControl(bool isClosing, bool hasSend)
{
    // Closing wins even when a send action is present, so a turn being closed offers no send
    // button.
    if (isClosing) {
        return PendingControl::closing;
    }
    return hasSend ? PendingControl::sendButton : PendingControl::none;
}

ScrollTarget scrollTarget(const Followed& before, const Followed& after)
{
    // When a collected text is sent, inProgress goes to absent and asking gets the text: the
    // result is askingTurn, as an absent text fails its own test.
    if (after.asking && before.asking != after.asking) {
        return ScrollTarget::askingTurn;
    }
    if (after.inProgress && before.inProgress != after.inProgress) {
        return ScrollTarget::collectingTurn;
    }
    if (after.cardCount > 0 && before.cardCount != after.cardCount) {
        return ScrollTarget::lastCard;
    }
    return ScrollTarget::none;
}

int scrollValue(int targetBottom, int viewportHeight, int maximum)
{
    // With a target bottom of 500 and a viewport of 300 the value is 500 + 16 - 300 = 216, or 200
    // if that is the maximum. A target near the top gives a negative number and ends at 0. The
    // inner max keeps the upper bound from falling below the lower one, which std::clamp requires.
    return std::clamp(targetBottom + padding - viewportHeight, 0, std::max(maximum, 0));
}

std::vector<std::optional<std::size_t>> reusedCards(const std::vector<CoachReview>& shown,
                                                    const std::vector<CoachReview>& wanted)
{
    // Equal wanted cards must not share a widget: shown {A} and wanted {A, A} give {0, none}.
    std::vector<bool> used(shown.size(), false);
    std::vector<std::optional<std::size_t>> result;
    result.reserve(wanted.size());
    // Cards are appended at the end: the shown card at the same place is the usual match.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        std::optional<std::size_t> match;
        if (i < shown.size() && !used[i] && sameCard(shown[i], wanted[i])) {
            match = i;
        } else {
            // Places shift when an earlier card goes: shown {A, B, C} and wanted {B, C} miss at
            // their own places and are found here as {1, 2}.
            for (std::size_t j = 0; j < shown.size(); ++j) {
                if (!used[j] && sameCard(shown[j], wanted[i])) {
                    match = j;
                    break;
                }
            }
        }
        if (match) {
            used[*match] = true;
        }
        result.push_back(match);
    }
    return result;
}

std::vector<CoachReview> replayCards(const std::vector<CoachReview>& cards)
{
    // The sizes are compared before subtracting because an unsigned 1 - 2 would wrap. Five cards
    // start at index 3.
    const std::size_t first = cards.size() > replayCardCount ? cards.size() - replayCardCount : 0;
    return {cards.begin() + std::ptrdiff_t(first), cards.end()};
}

} // namespace aurelin::coach_cards
