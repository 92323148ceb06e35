/*
 * Turns the choices for a practice into Chinese instructions for the model, stores them and names
 * them for display. prompt() joins one sentence each for scene, register and depth, then appends
 * topic and material if they are not blank. Saving and loading share six keys, with the enums
 * written as raw strings.
 */
#include "records/coach_setup.h"

#include "base/text.h"
#include "base/user_defaults.h"

namespace aurelin {
namespace {

// These strings are the stored format: after renaming one, loading would no longer find the user's
// earlier choice and would use the fallback.
const QString modeKey = QStringLiteral("coach_mode");
const QString sceneKey = QStringLiteral("coach_scene");
const QString registerKey = QStringLiteral("coach_register");
const QString readingsKey = QStringLiteral("coach_readings");
const QString aloudKey = QStringLiteral("coach_aloud");
const QString depthKey = QStringLiteral("coach_depth");

QString sceneSentence(CoachSetup::Scene scene)
{
    // The scenes are talk among friends or familiar colleagues, a job interview with the user as
    // applicant, a negotiation between equals, and short exchanges in shops or on the street.
    // Without a default case, a compiler with switch warnings on can point out a new scene that
    // has no sentence.
    switch (scene) {
    case CoachSetup::Scene::daily:
        return QStringLiteral("场合是朋友或熟悉的同事之间的日常对话，说话可以放松自然。");
    case CoachSetup::Scene::interview:
        return QStringLiteral("场合是求职面试，我是应聘者，对方是面试官，说话要礼貌、完整、有条理。");
    case CoachSetup::Scene::business:
        return QStringLiteral("场合是平级的商务洽谈，双方地位对等，可以提条件也可以委婉拒绝。");
    case CoachSetup::Scene::service:
        return QStringLiteral("场合是店里或街头的简短交流（点单、问路、购物），句子要短、直接、礼貌。");
    }
    return {};
}

QString registerSentence(CoachSetup::Register register_)
{
    // plain forbids です・ます, polite asks for it without piled-up honorifics, and honorific asks for
    // respectful and humble forms that raise the other person.
    switch (register_) {
    case CoachSetup::Register::plain: return QStringLiteral("用普通体（タメ口），不要用です・ます。");
    case CoachSetup::Register::polite: return QStringLiteral("用です・ます体，礼貌但不过分生硬，不要堆敬语。");
    case CoachSetup::Register::honorific: return QStringLiteral("用尊敬语和谦让语（敬語），对方是需要抬高的一方。");
    }
    return {};
}

// The runs of 16 spaces are part of the text the teacher model has always been given.
QString depthSentence(CoachSetup::Depth depth)
{
    // Depth sets both length and content: brief allows two sentences and no reasons, explained two
    // or three with one reason, thorough three or four with the grammar, a key word and a further
    // example or near-synonym.
    switch (depth) {
    case CoachSetup::Depth::brief:
        return QStringLiteral("只给说法，最多两句，不要解释为什么。我现在是在练顺嘴，不是在学新东西。");
    case CoachSetup::Depth::explained:
        return QStringLiteral(
            "给说法，再用一句话说清**为什么是这个说法**——助词、活用、敬语档位、                或者和我说的那个说法差在哪。两三句，不要展开成小课文。");
    case CoachSetup::Depth::thorough:
        return QStringLiteral(
            "给说法，然后讲清楚：①为什么是这个说法（语法点或词的用法，用中文讲明白）；                ②这里的关键词单独拎出来，写清汉字和意思；③再给一个**同一个语法点**的其它例句，                或者一个近义说法以及它们的差别。可以分三四句，但每句都要短，像老师说话不像写讲义。");
    }
    return {};
}

} // namespace

QString CoachSetup::prompt() const
{
    // No separator is needed, since each of these sentences ends with its own full stop.
    QString result = sceneSentence(scene) + registerSentence(register_) + depthSentence(depth);

    const QString trimmedTopic = text::trimmed(topic);
    if (!trimmedTopic.isEmpty()) {
        result += QStringLiteral("我想练的话题是「") + trimmedTopic + QStringLiteral("」，请把话题保持在这上面。");
    }

    // Trimming comes before the length check, so surrounding blanks do not use up the quota.
    QString quoted = text::trimmed(material);
    if (!quoted.isEmpty()) {
        // A text of exactly 2000 characters stays whole; one of 2500 is cut to 2000 plus an
        // ellipsis that marks the cut.
        if (text::length(quoted) > quotedMaterialLength) {
            quoted = text::prefix(quoted, quotedMaterialLength) + QChar(0x2026);
        }
        // The lines of dashes set the material apart from the instructions. The closing sentence
        // tells the model to prefer its wording and to follow it when correcting mistakes.
        result += QStringLiteral("\n我这次想练的材料（课文、单词表、或者一段对话都可能）：\n---\n") + quoted
            + QStringLiteral("\n---\n能用上就用上：出现在材料里的词和说法优先，我说错的地方如果材料里有正确的写法，按材料来。");
    }
    return result;
}

void CoachSetup::saveToDefaults(UserDefaults& defaults) const
{
    defaults.setString(modeKey, toRaw(mode));
    defaults.setString(sceneKey, toRaw(scene));
    defaults.setString(registerKey, toRaw(register_));
    defaults.setBool(readingsKey, wantsReadings);
    defaults.setBool(aloudKey, speaksAloud);
    defaults.setString(depthKey, toRaw(depth));
}

CoachSetup CoachSetup::loadFromDefaults(const UserDefaults& defaults)
{
    // The fallbacks below repeat the member initialisers of CoachSetup; change both together, or
    // an empty store will load differently from a fresh setup.
    CoachSetup setup;
    // Every unknown value falls back to the first-launch choice of its key.
    setup.mode = defaults.enumeration<Mode>(modeKey).value_or(Mode::automatic);
    setup.scene = defaults.enumeration<Scene>(sceneKey).value_or(Scene::daily);
    setup.register_ = defaults.enumeration<Register>(registerKey).value_or(Register::polite);
    // The fallback applies to an absent value; a stored false stays false.
    setup.wantsReadings = defaults.boolValue(readingsKey).value_or(true);
    setup.speaksAloud = defaults.boolValue(aloudKey).value_or(true);
    setup.depth = defaults.enumeration<Depth>(depthKey).value_or(Depth::explained);
    return setup;
}

bool operator==(const CoachSetup& a, const CoachSetup& b)
{
    // Topic and material count here although they are not stored, so a setup with a topic differs
    // from its reloaded copy.
    return a.mode == b.mode && text::canonicallyEqual(a.topic, b.topic) && a.scene == b.scene
        && a.register_ == b.register_ && a.speaksAloud == b.speaksAloud && a.wantsReadings == b.wantsReadings
        && a.depth == b.depth && text::canonicallyEqual(a.material, b.material);
}

// The label overloads are chosen by enum type. A value outside the enumerators gives an empty
// label.
QString label(CoachSetup::Mode mode)
{
    switch (mode) {
    case CoachSetup::Mode::automatic:
        return QStringLiteral("自动");
    case CoachSetup::Mode::manual:
        return QStringLiteral("手动");
    }
    return {};
}

QString label(CoachSetup::Scene scene)
{
    switch (scene) {
    case CoachSetup::Scene::daily:
        return QStringLiteral("日常");
    case CoachSetup::Scene::interview:
        return QStringLiteral("面试");
    case CoachSetup::Scene::business:
        return QStringLiteral("商谈");
    case CoachSetup::Scene::service:
        return QStringLiteral("店里");
    }
    return {};
}

QString label(CoachSetup::Register register_)
{
    switch (register_) {
    case CoachSetup::Register::plain:
        return QStringLiteral("タメ口");
    case CoachSetup::Register::polite:
        return QStringLiteral("です・ます");
    case CoachSetup::Register::honorific:
        return QStringLiteral("敬語");
    }
    return {};
}

QString label(CoachSetup::Depth depth)
{
    switch (depth) {
    case CoachSetup::Depth::brief:
        return QStringLiteral("只给说法");
    case CoachSetup::Depth::explained:
        return QStringLiteral("讲一点");
    case CoachSetup::Depth::thorough:
        return QStringLiteral("讲透");
    }
    return {};
}

} // namespace aurelin
