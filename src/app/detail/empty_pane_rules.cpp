/*
 * Works out the empty pane's wording and button state from plain values, with no widgets involved.
 * The button's title, icon, colour and enabled state each come from their own checks, in which the
 * first match wins, so the order is the priority and a change to one does not carry over to the
 * others.
 */
#include "app/detail/empty_pane_rules.h"

namespace aurelin {

ModeFace ModeFace::of(bool isAssisting, AppMode mode)
{
    if (isAssisting) {
        return {QStringLiteral("sparkles"), QStringLiteral("助答"),
                QStringLiteral("同传的一切，外加在对方问完的那几秒里，照着你的资料替你想好该怎么回答——窗口下方给你一句能直接念的日语。")};
    }
    if (mode == AppMode::record) {
        return {QStringLiteral("waveform"), QStringLiteral("录音"),
                QStringLiteral("只录音，当场不识别、也就不花钱。结束后一键转写——整段一起识别，比当场出的字幕更准。适合事后要一份准确记录、当下并不急着看的场合。")};
    }
    return {QStringLiteral("captions.bubble"), QStringLiteral("同传"),
            QStringLiteral("当场出中日双语字幕，一句句滚动出现，并回头订正听错的词。要的是快。")};
}

EmptyPaneStart EmptyPaneStart::of(const EmptyPaneFlags& flags)
{
    EmptyPaneStart start;
    if (flags.isStartingSession) {
        start.title = QStringLiteral("正在启动…");
    } else if (flags.isFinishingLiveSession) {
        start.title = QStringLiteral("正在收尾…");
    } else if (flags.isSessionActive) {
        start.title = QStringLiteral("停止");
    } else {
        start.title = QStringLiteral("开始") + label(flags.mode);
    }

    // While a session starts or finishes without being active, the mode's icon stays beside the
    // waiting title.
    if (flags.isSessionActive) {
        start.icon = QStringLiteral("stop.fill");
    } else if (flags.isAssisting) {
        start.icon = QStringLiteral("sparkles");
    } else if (flags.mode == AppMode::record) {
        start.icon = QStringLiteral("record.circle.fill");
    } else {
        start.icon = QStringLiteral("captions.bubble.fill");
    }

    start.color = flags.isSessionActive ? &Palette::negative : &Palette::accent;

    // Starting and finishing come before the active check, so a session that is finishing cannot
    // be stopped again.
    if (flags.isStartingSession || flags.isFinishingLiveSession) {
        start.enabled = false;
    } else if (flags.isSessionActive) {
        start.enabled = true;
    } else if (flags.canStartSessionIgnoringMaterial && !flags.assistBlockedForMissingMaterial) {
        start.enabled = true;
    } else if (flags.isAssisting) {
        start.enabled = true;
    } else if (flags.mode == AppMode::record) {
        start.enabled = false;
    } else if (flags.hasAPIKey) {
        start.enabled = false;
    } else {
        // Reached outside record mode, not assisting, with no key and no way to start. The button
        // is off while isLoadingStoredKey is true and on once it is false.
        start.enabled = !flags.isLoadingStoredKey;
    }

    // Waits for the stored key to load, so the hint does not flash up for a key that is about to
    // arrive.
    start.showsKeyHint = flags.mode != AppMode::record && !flags.hasAPIKey && !flags.isLoadingStoredKey;
    return start;
}

} // namespace aurelin
