#pragma once

#include "records/coach_practice_history.h"
#include "records/coach_setup.h"

#include <QString>
#include <QStringView>

#include <vector>

namespace aurelin {

class TranslatorViewModel;

// What the coach practice panel shows and does, decided from plain values; the panel draws
// what these return.
namespace coach_panel {

// The session flags the panel's lock and header read.
struct Flags {
    bool isStartingSession = false;
    bool isFinishingLiveSession = false;
    bool isCoachSession = false;
    bool isSessionActive = false;

    [[nodiscard]] static Flags of(const TranslatorViewModel& viewModel);
};

// The topic and material controls refuse edits while a session starts, and while a recording
// is still being finished after its live session (a push-to-talk practice holds its recording
// active while it runs: that is no finishing).
[[nodiscard]] bool contentLocked(const Flags& flags);

struct Header {
    QString title;
    QString status;

    friend bool operator==(const Header&, const Header&) = default;
};
[[nodiscard]] Header header(const Flags& flags);

// The menu buttons' labels: "随便聊" and "不使用材料" for the empty text.
[[nodiscard]] QString topicLabel(const QString& topic);
[[nodiscard]] QString materialLabel(const QString& material);
// The count of characters as stored and, past the quoted length, how much a turn uses; empty
// for the empty material.
[[nodiscard]] QString lengthLine(QStringView material);
// The line under the depth picker.
[[nodiscard]] QString depthNote(CoachSetup::Depth depth);

// The topic's label in the recent list is cut to this many characters.
inline constexpr qsizetype recentTopicLabelLength = 40;

// One entry of a menu, in order.
struct MenuEntry {
    enum class Kind { item, section, separator };
    // What an item does: empties the field, sets it to value, or opens its editor.
    enum class Action { none, clear, choose, edit };

    Kind kind = Kind::item;
    QString label;
    Action action = Action::none;
    QString value;

    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};
[[nodiscard]] std::vector<MenuEntry> topicMenu(const CoachPracticeHistory& history);
[[nodiscard]] std::vector<MenuEntry> materialMenu(const CoachPracticeHistory& history);

// setup with the topic, and the scene of the first built-in topic of exactly that text.
[[nodiscard]] CoachSetup selectTopic(CoachSetup setup, const QString& text);

} // namespace coach_panel

} // namespace aurelin
