#include "clients/wiring/openai_voice.h"

#include <QHashFunctions>

namespace aurelin {

const std::vector<OpenAIVoice>& OpenAIVoice::all()
{
    static const std::vector<OpenAIVoice> voices{
        {QStringLiteral("alloy"), QStringLiteral("中性，平稳，最不抢戏")},
        {QStringLiteral("ash"), QStringLiteral("男声，低沉，语速偏慢")},
        {QStringLiteral("ballad"), QStringLiteral("男声，柔和，偏叙述")},
        {QStringLiteral("coral"), QStringLiteral("女声，明亮，语气偏热情")},
        {QStringLiteral("echo"), QStringLiteral("男声，清晰，偏中性")},
        {QStringLiteral("fable"), QStringLiteral("中性偏英式，讲故事的调子")},
        {QStringLiteral("nova"), QStringLiteral("女声，干净利落，适合讲解")},
        {QStringLiteral("onyx"), QStringLiteral("男声，厚重，播音腔")},
        {QStringLiteral("sage"), QStringLiteral("女声，沉稳，语速偏慢")},
        {QStringLiteral("shimmer"), QStringLiteral("女声，柔和，偏温")},
        {QStringLiteral("verse"), QStringLiteral("男声，年轻，起伏明显")},
    };
    return voices;
}

size_t qHash(const OpenAIVoice& voice, size_t seed)
{
    return qHashMulti(seed, voice.name, voice.note);
}

} // namespace aurelin
