/*
 * Settles which language an answer is written in and whether a translation must accompany it. The
 * result of expected has the type that resolved takes as its fallback.
 */
#include "records/reply_language.h"

#include "base/text.h"
#include "transcript/caption_grouping.h"

namespace aurelin {

ReplyLanguage::Resolved ReplyLanguage::resolved(const std::optional<QString>& answering, Resolved fallback) const
{
    switch (value_) {
    case Value::japanese: return Resolved::japanese;
    case Value::chinese: return Resolved::chinese;
    case Value::auto_: break;
    }
    // Blank text counts as no question, so whitespace is never passed to the language check.
    if (!answering || text::isBlank(*answering)) {
        return fallback;
    }
    // There is no third outcome: whatever looksChinese rejects counts as Japanese.
    return CaptionGrouping::looksChinese(*answering) ? Resolved::chinese : Resolved::japanese;
}

ReplyLanguage::Resolved ReplyLanguage::expected(RecognitionLanguage counterpart, TargetLanguage native)
{
    switch (counterpart) {
    case RecognitionLanguage::chinese: return Resolved::chinese;
    case RecognitionLanguage::japanese: return Resolved::japanese;
    case RecognitionLanguage::auto_: break;
    }
    return native == TargetLanguage::japanese ? Resolved::chinese : Resolved::japanese;
}

bool needsGloss(ReplyLanguage::Resolved language, TargetLanguage whenReading)
{
    // Only the crossed pairs give true: a Japanese answer for a reader of simplified Chinese, or a
    // Chinese answer for a reader of Japanese.
    switch (language) {
    case ReplyLanguage::Resolved::japanese: return whenReading == TargetLanguage::simplifiedChinese;
    case ReplyLanguage::Resolved::chinese: return whenReading == TargetLanguage::japanese;
    }
    return false;
}

} // namespace aurelin
