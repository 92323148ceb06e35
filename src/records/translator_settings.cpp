#include "records/translator_settings.h"

#include "base/text.h"

namespace aurelin {

SpeechVendor TranslatorSettings::effectiveSpeechVendor() const
{
    return text::isBlank(googleAPIKey) ? SpeechVendor::openAI : speechVendor;
}

bool operator==(const TranslatorSettings& a, const TranslatorSettings& b)
{
    using text::canonicallyEqual;
    return canonicallyEqual(a.apiKey, b.apiKey) && a.models == b.models && a.activeMode == b.activeMode
        && a.localASRPolicy == b.localASRPolicy && a.assist == b.assist && a.coach == b.coach
        && a.speechVendor == b.speechVendor && canonicallyEqual(a.japaneseVoice, b.japaneseVoice)
        && canonicallyEqual(a.chineseVoice, b.chineseVoice) && canonicallyEqual(a.googleAPIKey, b.googleAPIKey)
        && canonicallyEqual(a.geminiAPIKey, b.geminiAPIKey) && canonicallyEqual(a.zorAPIKey, b.zorAPIKey)
        && canonicallyEqual(a.googleJapaneseVoice, b.googleJapaneseVoice)
        && canonicallyEqual(a.googleChineseVoice, b.googleChineseVoice) && a.speechRate == b.speechRate
        && a.usageRates == b.usageRates && canonicallyEqual(a.glossary, b.glossary)
        && canonicallyEqual(a.sourceLanguage, b.sourceLanguage) && a.targetLanguage == b.targetLanguage
        && a.chunkSeconds == b.chunkSeconds && a.captureMode == b.captureMode
        && a.recognitionLanguage == b.recognitionLanguage
        && static_cast<ReplyLanguage::Value>(a.replyLanguage) == static_cast<ReplyLanguage::Value>(b.replyLanguage)
        && a.liveEngine == b.liveEngine && a.captionTextSize == b.captionTextSize && a.skin == b.skin
        && a.perspective == b.perspective && a.showFurigana == b.showFurigana && a.repairSource == b.repairSource
        && a.learnGlossary == b.learnGlossary && a.runningSummary == b.runningSummary
        && a.contextRepair == b.contextRepair && a.nameFromCalendar == b.nameFromCalendar
        && a.separateChannels == b.separateChannels && a.refineFinishedSentences == b.refineFinishedSentences;
}

} // namespace aurelin
