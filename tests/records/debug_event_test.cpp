/*
 * Pins the raw strings and labels of the two DebugEvent enumerations, in both directions, and then
 * their JSON form. The tables drive toRaw(), fromRaw() and label() for each case listed.
 */
#include "records/debug_event.h"

#include "base/json.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

TEST(DebugEventTest, LevelsAndCategoriesWithTheirRawValuesAndLabels)
{
    using Level = DebugEvent::Level;
    using Category = DebugEvent::Category;
    const std::tuple<Level, const char*, const char*> levels[] = {
        {Level::info, "info", "信息"},
        {Level::success, "success", "成功"},
        {Level::warning, "warning", "警告"},
        {Level::error, "error", "错误"},
    };
    // A level's raw value and label differ, so the label must not parse: "info" gives Level::info,
    // but "信息" gives nullopt.
    for (const auto& [level, raw, text] : levels) {
        EXPECT_EQ(toRaw(level), QString::fromUtf8(raw));
        EXPECT_EQ(fromRaw<Level>(QString::fromUtf8(raw)), level);
        EXPECT_EQ(label(level), QString::fromUtf8(text));
        EXPECT_EQ(fromRaw<Level>(QString::fromUtf8(text)), std::nullopt);
    }
    const std::pair<Category, const char*> categories[] = {
        {Category::audio, "音频"},       {Category::openAI, "OpenAI"},   {Category::transcription, "识别"},
        {Category::translation, "翻译"}, {Category::assistant, "助手"}, {Category::app, "应用"},
    };
    // For categories the label is the raw value itself, so changing the displayed wording would
    // also change what is written to JSON and read back.
    for (const auto& [category, raw] : categories) {
        EXPECT_EQ(toRaw(category), QString::fromUtf8(raw));
        EXPECT_EQ(label(category), QString::fromUtf8(raw));
        EXPECT_EQ(fromRaw<Category>(QString::fromUtf8(raw)), category);
    }
    // Only the raw value itself names a case: not the case name, not a near miss.
    for (QStringView other : {u"audio", u"openAI", u"openai", u"音", u"音频 "}) {
        // Matching is exact down to a trailing space: "音频 " is rejected although "音频" names a
        // case.
        EXPECT_EQ(fromRaw<Category>(other), std::nullopt) << other.toString().toStdString();
    }
    EXPECT_EQ(json::write(QJsonArray{json::toJson(Category::transcription)}), QByteArray("[\"识别\"]"));
    EXPECT_EQ(json::decodeEnum<Category>(QJsonValue(QStringLiteral("翻译"))), Category::translation);
}

} // namespace
