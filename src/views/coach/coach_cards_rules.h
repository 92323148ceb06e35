#pragma once

#include "records/coach_review.h"
#include "records/coach_turn.h"
#include "views/design/palette.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace aurelin {

// What the coach card stream and its items show, decided from plain values; the widgets draw
// what these return.
namespace coach_cards {

// Spacing between the items and the padding around them, in the stream and the replay list.
inline constexpr int itemSpacing = 14;
inline constexpr int padding = 16;
// The placeholder's column is at most this wide.
inline constexpr int placeholderWidth = 260;
// The scroll to the newest item eases out over this many milliseconds.
inline constexpr int scrollMilliseconds = 200;

// The stream shows when there is a card or a pending turn; otherwise the placeholder.
[[nodiscard]] bool showsStream(std::size_t cardCount, bool hasInProgress, bool hasAsking);

struct Placeholder {
    QString symbol;
    QString title;
    QString text;

    friend bool operator==(const Placeholder&, const Placeholder&) = default;
};
[[nodiscard]] Placeholder placeholder(bool isRunning, bool hasTalk);

// What sits under the content area: the talk bar of a push-to-talk practice, the listening bar
// of an automatic practice with nothing pending, or nothing (each bar comes with its divider).
enum class Bar { none, talk, listening };
[[nodiscard]] Bar bottomBar(bool isRunning, bool hasTalk, bool hasInProgress, bool hasAsking);

inline const QString listeningText = QStringLiteral("正在听——说完停一下就会出卡片");

struct TalkButton {
    QString title;
    QString symbol;
    QColor Palette::*tint = &Palette::accent;
    bool enabled = true;
    QString hint;

    friend bool operator==(const TalkButton&, const TalkButton&) = default;
};
[[nodiscard]] TalkButton talkButton(CoachTurn turn);

// The label levels and palette colours the items' symbols are drawn in.
enum class Tint { accent, secondary };

// The trailing control of a card's answer header.
struct CardControl {
    enum class Kind { none, replayButton, speakingIndicator };
    Kind kind = Kind::none;
    QString symbol;
    Tint tint = Tint::secondary;

    friend bool operator==(const CardControl&, const CardControl&) = default;
};
[[nodiscard]] CardControl cardControl(bool isSpeaking, bool hasReplay);

// The trailing control of a collecting turn's header.
enum class PendingControl { none, closing, sendButton };
[[nodiscard]] PendingControl pendingControl(bool isClosing, bool hasSend);

// What the stream follows after a change of its values; the first showing follows nothing.
struct Followed {
    std::size_t cardCount = 0;
    std::optional<QString> inProgress;
    std::optional<QString> asking;

    friend bool operator==(const Followed&, const Followed&) = default;
};
enum class ScrollTarget { none, lastCard, askingTurn, collectingTurn };
// A change of the number of cards follows the last card, a collected or sent text that is now
// present follows its turn; a change to absent follows nothing. When several change at once the
// sent turn wins over the collected one, and both over the card.
[[nodiscard]] ScrollTarget scrollTarget(const Followed& before, const Followed& after);

// The scroll value that brings a target's bottom edge (and the padding under it) into view.
[[nodiscard]] int scrollValue(int targetBottom, int viewportHeight, int maximum);

// For each wanted card, the index of the shown card whose widget draws it unchanged (same id
// and content, each shown card used once), or none when it needs a widget of its own.
[[nodiscard]] std::vector<std::optional<std::size_t>> reusedCards(const std::vector<CoachReview>& shown,
                                                                 const std::vector<CoachReview>& wanted);

// The cards the replay list draws: the last two.
inline constexpr std::size_t replayCardCount = 2;
[[nodiscard]] std::vector<CoachReview> replayCards(const std::vector<CoachReview>& cards);

} // namespace coach_cards

} // namespace aurelin
