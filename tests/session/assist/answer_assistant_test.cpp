/*
 * Checks how the learned glossary is merged into the settings that a request carries. The merge
 * works on a copy, so the stored settings keep the user's text as typed.
 */
#include "session/assist/answer_assistant.h"

#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

class AnswerAssistantTest : public ::testing::Test {
protected:
    aurelin::testing::ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm = fixture.makeViewModel();
};

TEST_F(AnswerAssistantTest, TheSettingsOfARequestCarryTheLearnedGlossary)
{
    vm->editSettings([](TranslatorSettings& settings) { settings.glossary = u"  佐藤 → 佐藤\n"_s; });
    EXPECT_EQ(vm->assist().settingsWithGlossary(), vm->settings()) << "nothing learned yet";

    // A term with a reading and a translation becomes a full line; one with neither becomes the
    // bare word.
    vm->liveTranscript()->attachGlossary(
        {GlossaryTerm{u"鈴木"_s, u"すずき"_s, u"铃木"_s}, GlossaryTerm{u"Aurelin"_s, std::nullopt, std::nullopt}},
        fixture.clock.now());
    struct Case {
        QString stored;
        QString expected;
    };
    const QString learned = u"鈴木（识别常写成：すずき） → 铃木\nAurelin"_s;
    // Outer whitespace is trimmed before joining. Text of only spaces, newlines or the ideographic
    // space U+3000 counts as empty, so no blank line precedes the learned terms.
    for (const Case& c : {Case{u"  佐藤 → 佐藤\n"_s, u"佐藤 → 佐藤\n"_s + learned}, Case{u" \n\u3000"_s, learned}}) {
        vm->editSettings([&](TranslatorSettings& settings) { settings.glossary = c.stored; });
        const TranslatorSettings copy = vm->assist().settingsWithGlossary();
        EXPECT_EQ(copy.glossary, c.expected);
        EXPECT_EQ(vm->settings().glossary, c.stored) << "the stored settings stay";
    }
}

} // namespace
