#include "transcript/caption_grouping.h"

#include <gtest/gtest.h>

#include <QString>

using namespace aurelin;

namespace {

TEST(CaptionGroupingTest, LanguageTests)
{
    struct Case {
        QStringView text;
        bool chinese;
        bool japanese;
    };
    const Case cases[] = {
        {u"你好", true, false},
        {u"東京です", false, true},
        {u"東京", true, false},
        {u"서울 北京", false, false},
        {u"OK。", false, false},
        {u"", false, false},
        {u"カード", false, true},
        {u"\u31F0", false, true},
        {u"\u3400", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CaptionGrouping::looksChinese(c.text), c.chinese) << c.text.toString().toStdString();
        EXPECT_EQ(CaptionGrouping::looksJapanese(c.text), c.japanese) << c.text.toString().toStdString();
    }
}

} // namespace
