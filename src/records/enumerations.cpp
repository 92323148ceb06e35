/*
 * Holds the Chinese texts for the enumerations and the conversions between app mode, session label
 * and conversation scene. The functions keep no state and each conversion is a plain switch. Words
 * for a mode take one path: label() turns the mode into a session label and modeWord() supplies
 * the text, so a word is changed in one place.
 */
#include "records/enumerations.h"

namespace aurelin {

QString title(RecognitionLanguage language)
{
    switch (language) {
    case RecognitionLanguage::auto_: return QStringLiteral("自动");
    case RecognitionLanguage::chinese: return QStringLiteral("中文");
    case RecognitionLanguage::japanese: return QStringLiteral("日文");
    }
    // Reached only by a value outside the enumerators. As the switch has no default, a compiler
    // can warn when a new enumerator lacks its case; the other switches here follow the same form.
    return {};
}

QString detail(RecognitionLanguage language)
{
    switch (language) {
    case RecognitionLanguage::auto_: return QStringLiteral("按假名逐句判断，中日混说也分得开");
    case RecognitionLanguage::chinese: return QStringLiteral("对方整场说中文");
    case RecognitionLanguage::japanese: return QStringLiteral("对方整场说日语");
    }
    return {};
}

QString title(Perspective perspective)
{
    switch (perspective) {
    case Perspective::solo: return QStringLiteral("单人视角");
    case Perspective::shared: return QStringLiteral("双人视角");
    }
    return {};
}

QString detail(Perspective perspective)
{
    switch (perspective) {
    case Perspective::solo: return QStringLiteral("只翻对方的话。我说了什么我自己知道");
    case Perspective::shared: return QStringLiteral("两边都翻。给对方看，或核对自己说的对不对");
    }
    return {};
}

QString title(AudioCaptureMode mode)
{
    switch (mode) {
    case AudioCaptureMode::mixed: return QStringLiteral("电脑声音 + 麦克风");
    case AudioCaptureMode::systemAudio: return QStringLiteral("电脑声音");
    case AudioCaptureMode::microphone: return QStringLiteral("麦克风");
    }
    return {};
}

QString title(LiveInterpretationEngine engine)
{
    switch (engine) {
    case LiveInterpretationEngine::realtimeTranslation: return QStringLiteral("实时同传");
    case LiveInterpretationEngine::chunkedFallback: return QStringLiteral("兼容切片");
    }
    return {};
}

QString modeWord(SessionLabel label)
{
    switch (label) {
    case SessionLabel::interpret: return QStringLiteral("同传");
    case SessionLabel::record: return QStringLiteral("录音");
    case SessionLabel::assist: return QStringLiteral("助答");
    case SessionLabel::coach: return QStringLiteral("陪练");
    }
    return {};
}

QString thisSessionWord(SessionLabel label)
{
    // Only a recording takes the first measure word: record gives "这段录音", while coach gives
    // "这场陪练".
    return (label == SessionLabel::record ? QStringLiteral("这段") : QStringLiteral("这场")) + modeWord(label);
}

QString label(AppMode mode)
{
    return modeWord(sessionLabel(mode));
}

SessionLabel sessionLabel(AppMode mode)
{
    // Mapped case by case and not by casting the position, so reordering one of the enumerations
    // cannot silently change the result.
    switch (mode) {
    case AppMode::interpret: return SessionLabel::interpret;
    case AppMode::record: return SessionLabel::record;
    case AppMode::assist: return SessionLabel::assist;
    case AppMode::coach: return SessionLabel::coach;
    }
    return SessionLabel::interpret;
}

AppMode appMode(SessionMode sessionMode, ConversationScene scene)
{
    // Tested before the scene, which a recording ignores: recording with the scene coach still
    // gives record.
    if (sessionMode == SessionMode::recording) {
        return AppMode::record;
    }
    switch (scene) {
    // The one pair whose names differ: the scene general belongs to the mode interpret.
    case ConversationScene::general: return AppMode::interpret;
    case ConversationScene::assist: return AppMode::assist;
    case ConversationScene::coach: return AppMode::coach;
    }
    return AppMode::interpret;
}

// Undoes appMode() for conversations: assist gives the scene assist, and appMode() with
// conversation and that scene gives assist again. Callers must expect the empty result for record.
std::optional<ConversationScene> scene(AppMode mode)
{
    switch (mode) {
    case AppMode::interpret: return ConversationScene::general;
    case AppMode::assist: return ConversationScene::assist;
    case AppMode::coach: return ConversationScene::coach;
    case AppMode::record: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace aurelin
