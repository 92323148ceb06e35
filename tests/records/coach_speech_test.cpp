#include "records/coach_speech.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

using Language = SpeechSegment::Language;

SpeechSegment zh(const char* text)
{
    return SpeechSegment{Language::chinese, QString::fromUtf8(text)};
}

SpeechSegment ja(const char* text)
{
    return SpeechSegment{Language::japanese, QString::fromUtf8(text)};
}

std::string describe(const std::vector<SpeechSegment>& segments)
{
    std::string out;
    for (const SpeechSegment& segment : segments) {
        // Appended piece by piece: GCC 12's -Wrestrict misfires on a chain of string + in Release.
        out += '[';
        out += toRaw(segment.language).toStdString();
        out += ' ';
        out += segment.text.toStdString();
        out += ']';
    }
    return out;
}

TEST(CoachSpeechTest, SegmentsOfTeacherAnswers)
{
    const struct {
        const char16_t* answer;
        std::vector<SpeechSegment> segments;
    } cases[] = {
        {u"", {}},
        {u" ，。！ \n「」", {}},
        {u"说「おはようございます」就可以。", {zh("说"), ja("おはようございます"), zh("就可以。")}},
        // A citation is Japanese without kana; the rest has kana anyway.
        {u"「東京」に行きたいです。", {ja("東京に行きたいです。")}},
        // Kanji alone outside brackets are read with the Chinese voice.
        {u"天气预报里说「天気予報」，你也可以只说天気予報就好了。",
         {zh("天气预报里说"), ja("天気予報，"), zh("你也可以只说天気予報就好了。")}},
        // A short Japanese stretch outside brackets joins the Chinese before it.
        {u"好的，ありがとう！", {zh("好的，ありがとう！")}},
        // A short opening is put in front of what follows.
        {u"嗯，今日はいい天気ですね", {ja("嗯，今日はいい天気ですね")}},
        {u"说「はい」就行", {zh("说"), ja("はい"), zh("就行")}},
        {u"「はい」", {ja("はい")}},
        {u"『はい』", {ja("はい")}},
        {u"東京(とうきょう)に行(い)きます", {ja("東京に行きます")}},
        {u"「はい」、「いいえ」", {ja("はい、いいえ")}},
        // Half-width katakana and the prolonged sound mark are Japanese word characters.
        {u"这个词叫ｺｰﾋｰｶｯﾌﾟ吧", {ja("这个词叫ｺｰﾋｰｶｯﾌﾟ吧")}},
        {u"第一句很长很长的中文。第二句也是很长的中文。", {zh("第一句很长很长的中文。第二句也是很长的中文。")}},
    };
    for (const auto& c : cases) {
        const QString answer = QString::fromUtf16(c.answer);
        const std::vector<SpeechSegment> segments = CoachSpeech::segments(answer);
        EXPECT_EQ(segments, c.segments) << answer.toStdString() << " gave " << describe(segments);
    }
}

TEST(CoachSpeechTest, LanguageRawValues)
{
    EXPECT_EQ(toRaw(Language::chinese), QStringLiteral("chinese"));
    EXPECT_EQ(toRaw(Language::japanese), QStringLiteral("japanese"));
    EXPECT_EQ(fromRaw<Language>(u"japanese"), Language::japanese);
    EXPECT_EQ(fromRaw<Language>(u"Japanese"), std::nullopt);
}

} // namespace
