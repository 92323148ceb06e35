#pragma once

#include "records/reply_language.h"
#include "records/response_suggestion.h"
#include "session/assist/answer_request.h"

#include <QMargins>
#include <QString>

#include <optional>

namespace aurelin {

// The answer band's frame: its height, the drags that move and resize it, its header and its
// error line, worked out as values. Sizes are fixed logical pixels.
class AnswerBandChromeRules {
public:
    AnswerBandChromeRules() = delete;

    static constexpr double lowestShare = 0.25;
    static constexpr double highestShare = 0.6;
    static constexpr double moveThreshold = 44;  // a grip drag this far changes sides
    static constexpr double gripSlop = 6;        // a grip press becomes a drag from here
    static constexpr int headerHeightFilled = 32;
    static constexpr int headerHeightEmpty = 46;
    static constexpr int lipHeight = 9;

    // What the frame shows about a running request: nothing while a round is pinned.
    struct Activity {
        bool thinking = false;
        bool awaiting = false;
        bool reviewing = false;
        friend bool operator==(const Activity&, const Activity&) = default;
    };
    [[nodiscard]] static Activity activity(bool pinned, bool isSuggesting, bool awaitsAnswer);

    // A stored share as drawn and as stored by the lip: 0.25 or less gives 0.25, above 0.6 0.6.
    [[nodiscard]] static double clampedShare(double share);
    // The framed band's height; none when it only shows its header (natural height).
    [[nodiscard]] static std::optional<double> drawnHeight(bool fills, double bandShare, double paneHeight);
    // The share a lip drag stores: from the height at the drag's start, pulled away from the
    // band. None while the pane has no height.
    [[nodiscard]] static std::optional<double> lipShare(double baseHeight, double dy, bool onTop, double paneHeight);
    // Where the band stands after a grip drag of dy (downwards positive) ends.
    [[nodiscard]] static bool onTopAfterMove(bool onTop, double dy);
    // The padding around the framed band in the work column.
    [[nodiscard]] static QMargins containerPadding(bool onTop);

    [[nodiscard]] static QString status(bool thinking, bool hasAnswers, bool isLive);

    struct HeaderInputs {
        int roundCount = 0;
        bool fills = false;
        bool pinned = false;
        bool isSuggesting = false;
        bool awaitsAnswer = false;
        bool isLive = false;
        bool hasAPIKey = false;
        bool hasAnswers = false; // the answer history is not empty
        // The answer "复制" copies from: the pinned round's last answer, else the history's last.
        std::optional<ResponseSuggestion> copySource;
    };

    struct Header {
        QString status;
        bool liveDot = false;
        bool spinner = false;
        std::optional<QString> hint;        // the empty band's line
        std::optional<QString> roundCount;  // "2 轮"
        std::optional<QString> tryButton;   // its title
        bool tryEnabled = false;
        bool anotherButton = false;         // "再想一个"
        bool anotherEnabled = false;
        bool latestButton = false;          // "回到最新"
        std::optional<QString> copyText;    // "复制" shows and copies this
        friend bool operator==(const Header&, const Header&) = default;
    };
    [[nodiscard]] static Header header(const HeaderInputs& inputs);

    // The error line shows the error only while nothing runs and no round is pinned.
    [[nodiscard]] static bool showsErrorLine(bool hasError, bool isSuggesting, bool awaitsAnswer, bool pinned);

    // The switch's short label and the menu's description of the current setting.
    [[nodiscard]] static QString shortLabel(ReplyLanguage setting, ReplyLanguage::Resolved inUse);
    [[nodiscard]] static QString languageDescription(ReplyLanguage setting);
    [[nodiscard]] static QString languageTitle(ReplyLanguage language);

    // The header's and the error line's requests.
    enum class Button { tryAnswer, another, retry };
    [[nodiscard]] static AnswerRequest request(Button button);
};

} // namespace aurelin
