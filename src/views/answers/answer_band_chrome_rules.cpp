/*
 * Turns flags, sizes and drag distances into plain values, keeping no state between calls.
 * header() first reduces the request flags through activity(), then takes its status, spinner and
 * buttons from the result, so a pinned round hides a running request there. drawnHeight() and
 * lipShare() both go through clampedShare(), which holds a drawn height and a dragged share to the
 * same limits. The other functions choose wording, padding and the request behind each button.
 */
#include "views/answers/answer_band_chrome_rules.h"

#include <algorithm>

namespace aurelin {

AnswerBandChromeRules::Activity AnswerBandChromeRules::activity(bool pinned, bool isSuggesting, bool awaitsAnswer)
{
    // Pinning wins over both request flags: even with a request running, only reviewing is set.
    if (pinned) {
        return {false, false, true};
    }
    // Awaiting implies thinking, but suggesting alone sets thinking without awaiting.
    return {isSuggesting || awaitsAnswer, awaitsAnswer, false};
}

double AnswerBandChromeRules::clampedShare(double share)
{
    if (share <= lowestShare) {
        return lowestShare;
    }
    if (share > highestShare) {
        return highestShare;
    }
    return share;
}

std::optional<double> AnswerBandChromeRules::drawnHeight(bool fills, double bandShare, double paneHeight)
{
    if (!fills) {
        return std::nullopt;
    }
    const double share = clampedShare(bandShare);
    // The share gives the height, capped so that 280 pixels stay free, and neither side goes below
    // 200. A pane of 1000 at 0.5 gives 500; a pane of 600 at 0.6 wants 360 but gets 320; a pane of
    // 300 gets 200, as the floor beats the cap.
    return std::min(std::max(paneHeight - 280, 200.0), std::max(paneHeight * share, 200.0));
}

std::optional<double> AnswerBandChromeRules::lipShare(double baseHeight, double dy, bool onTop, double paneHeight)
{
    if (paneHeight <= 0) {
        return std::nullopt;
    }
    // The lip is below a band on top and above a band at the bottom, so the sign flips to make
    // pulling away grow it. At the bottom, a height of 300 with dy -50 in a pane of 1000 gives
    // 0.35.
    const double pulled = onTop ? dy : -dy;
    return clampedShare((baseHeight + pulled) / paneHeight);
}

bool AnswerBandChromeRules::onTopAfterMove(bool onTop, double dy)
{
    // Both limits are inclusive: -44 puts the band on top, 44 below, and 30 leaves it where it
    // was.
    if (dy <= -moveThreshold) {
        return true;
    }
    if (dy >= moveThreshold) {
        return false;
    }
    return onTop;
}

QMargins AnswerBandChromeRules::containerPadding(bool onTop)
{
    return onTop ? QMargins(12, 12, 12, 8) : QMargins(12, 0, 12, 12);
}

QString AnswerBandChromeRules::status(bool thinking, bool hasAnswers, bool isLive)
{
    // The order is the priority: a running request hides the wording for existing answers, which
    // hides the listening state.
    if (thinking) {
        return QStringLiteral("正在想…");
    }
    if (hasAnswers) {
        return QStringLiteral("现在可以这么说");
    }
    if (isLive) {
        return QStringLiteral("正在听");
    }
    return QStringLiteral("助答");
}

AnswerBandChromeRules::Header AnswerBandChromeRules::header(const HeaderInputs& in)
{
    const Activity now = activity(in.pinned, in.isSuggesting, in.awaitsAnswer);
    Header out;
    out.status = now.reviewing ? QStringLiteral("正在读旧答") : status(now.thinking, in.hasAnswers, in.isLive);
    out.liveDot = in.isLive;
    out.spinner = now.thinking;
    if (!in.fills) {
        out.hint = in.isLive ? QStringLiteral("对方说完一段，这里出你可以直接念的回答")
                             : QStringLiteral("开始助答后，对方说完一段就会自动出回答");
    }
    if (in.roundCount >= 2) {
        out.roundCount = QString::number(in.roundCount) + QStringLiteral(" 轮");
    }
    if (!in.fills && !now.thinking) {
        out.tryButton = in.isLive ? QStringLiteral("答刚才那句") : QStringLiteral("用这条记录试一次");
        out.tryEnabled = in.hasAPIKey;
    }
    const bool copies = in.pinned || in.roundCount > 0;
    if (in.pinned) {
        out.latestButton = true;
    } else if (in.roundCount > 0) {
        out.anotherButton = true;
        // The raw suggesting flag is tested as well because awaiting stays false when a request is
        // suggesting only.
        out.anotherEnabled = !in.isSuggesting && !now.awaiting && in.hasAPIKey;
    }
    // Guards front(), which is undefined on an empty list; without a reply the copy text stays
    // unset.
    if (copies && in.copySource && !in.copySource->replies.empty()) {
        out.copyText = in.copySource->replies.front().text;
    }
    return out;
}

bool AnswerBandChromeRules::showsErrorLine(bool hasError, bool isSuggesting, bool awaitsAnswer, bool pinned)
{
    return hasError && !isSuggesting && !awaitsAnswer && !pinned;
}

QString AnswerBandChromeRules::shortLabel(ReplyLanguage setting, ReplyLanguage::Resolved inUse)
{
    switch (setting) {
    case ReplyLanguage::japanese:
        return QStringLiteral("日");
    case ReplyLanguage::chinese:
        return QStringLiteral("中");
    case ReplyLanguage::auto_:
        break;
    }
    // Automatic mode appends the language now in use; a resolved value other than Chinese reads as
    // Japanese.
    return QStringLiteral("自动\u00B7")
           + (inUse == ReplyLanguage::Resolved::chinese ? QStringLiteral("中") : QStringLiteral("日"));
}

QString AnswerBandChromeRules::languageDescription(ReplyLanguage setting)
{
    switch (setting) {
    case ReplyLanguage::japanese:
        return QStringLiteral("始终给日语，不管对方说什么");
    case ReplyLanguage::chinese:
        return QStringLiteral("始终给中文，不再出日语");
    case ReplyLanguage::auto_:
        break;
    }
    return QStringLiteral("跟着对方刚说的那句话的语言走——中途换语言也跟着换");
}

QString AnswerBandChromeRules::languageTitle(ReplyLanguage language)
{
    switch (language) {
    case ReplyLanguage::japanese:
        return QStringLiteral("日语");
    case ReplyLanguage::chinese:
        return QStringLiteral("中文");
    case ReplyLanguage::auto_:
        break;
    }
    return QStringLiteral("自动");
}

AnswerRequest AnswerBandChromeRules::request(Button button)
{
    AnswerRequest request;
    // Each button's request replaces one in flight; only retry also sets resending.
    request.replacingInFlight = true;
    request.startedByButton = true;
    switch (button) {
    case Button::tryAnswer:
        break;
    case Button::another:
        request.labelled = QStringLiteral("再想一个");
        break;
    case Button::retry:
        request.labelled = QStringLiteral("重试");
        request.resending = true;
        break;
    }
    return request;
}

} // namespace aurelin
