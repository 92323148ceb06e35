/*
 * Checks how one channel's incoming text gathers into an open sentence and an open utterance,
 * which close independently of each other. appendSource feeds the source runs and appendStreamed a
 * parallel pair of translation runs, which can stand in when buildsFromTranslation is set. The
 * open calls read the current value without ending it; the close calls return the final value and
 * empty the run. Ids and start times come from the first text of a run.
 */
#include "transcript/channel_state.h"

#include "support/capture_channels.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

using aurelin::testing::mic;

QUuid event(int n)
{
    // The same number gives the same id, so expectations can name the event that opened a run.
    // Numbers start at 1 because 0 would make the null QUuid.
    return QUuid(uint(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

TEST(ChannelStateTest, BlankSourceYieldsNothingButKeepsItsRunsOpen)
{
    ChannelState state;
    state.appendSource(u" \n\u3000"_s, event(1), Date{10});
    EXPECT_EQ(state.openSentence(mic), std::nullopt);
    EXPECT_EQ(state.openUtterance(mic), std::nullopt);
    // Blank text is withheld from the results, yet it already fixes the anchor and the start time
    // of its run.
    EXPECT_EQ(state.sentence.anchor, event(1));
    EXPECT_EQ(state.utterance.startedAt, Date{10});

    // Text that follows belongs to the run the blank text opened.
    state.appendSource(u"はい"_s, event(2), Date{11});
    EXPECT_EQ(state.openSentence(mic)->id, SentenceID{event(1)});
    EXPECT_EQ(state.openSentence(mic)->startedAt, Date{10});

    ChannelState blank;
    blank.appendSource(u"  "_s, event(1), Date{10});
    // Closing a run that holds only blank text returns nothing but still empties it along with its
    // spanned ids, so the next text starts a new run with its own id.
    EXPECT_EQ(blank.closeSentence(SentenceID{event(1)}, mic, Date{12}), std::nullopt);
    EXPECT_EQ(blank.closeUtterance(mic, Date{12}), std::nullopt);
    EXPECT_TRUE(blank.sentence.isEmpty());
    EXPECT_TRUE(blank.utterance.isEmpty());
    EXPECT_TRUE(blank.spannedUtteranceIDs.empty());
}

TEST(ChannelStateTest, ClosingEmptyRunsYieldsNothing)
{
    ChannelState state;
    EXPECT_EQ(state.closeSentence(SentenceID::make(), mic, Date{1}), std::nullopt);
    EXPECT_EQ(state.closeUtterance(mic, Date{1}), std::nullopt);
    // Repeated with the fallback on, where the close also looks at the translation runs and must
    // find them empty too.
    state.buildsFromTranslation = true;
    EXPECT_EQ(state.closeSentence(SentenceID::make(), mic, Date{1}), std::nullopt);
    EXPECT_EQ(state.closeUtterance(mic, Date{1}), std::nullopt);
    EXPECT_TRUE(state.sentence.isEmpty() && state.translationSentence.isEmpty());
    EXPECT_TRUE(state.utterance.isEmpty() && state.translationUtterance.isEmpty());
}

TEST(ChannelStateTest, ASentenceSpansTheUtterancesItTouched)
{
    ChannelState state;
    state.appendSource(u"今日は"_s, event(1), Date{1});
    state.appendSource(u"いい"_s, event(2), Date{2});
    // Closing the utterance leaves the sentence open, so event 3 starts a second utterance inside
    // the same sentence. Event 2 opened nothing and therefore appears in no id.
    const auto first = state.closeUtterance(mic, Date{3});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, UtteranceID{event(1)});
    EXPECT_EQ(first->text, u"今日はいい"_s);
    EXPECT_EQ(first->endedAt, Date{3});
    EXPECT_TRUE(first->isClosed);

    state.appendSource(u"天気です。"_s, event(3), Date{5});
    const auto open = state.openUtterance(mic);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->id, UtteranceID{event(3)});
    // An open value ends at its latest text, here 5; the close time takes over only once it is
    // closed.
    EXPECT_EQ(open->endedAt, Date{5});
    EXPECT_FALSE(open->isClosed);

    const auto closed = state.closeSentence(SentenceID{event(1)}, mic, Date{9});
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->text, u"今日はいい天気です。"_s);
    EXPECT_EQ(closed->utteranceIDs, (std::vector{UtteranceID{event(1)}, UtteranceID{event(3)}}));
    EXPECT_EQ(closed->startedAt, Date{1});
    EXPECT_EQ(closed->endedAt, Date{9}); // the close, not the last text at 5
    EXPECT_TRUE(closed->isClosed);
    EXPECT_TRUE(closed->translations.empty());
    // The utterance goes on after its sentence closed.
    EXPECT_FALSE(state.utterance.isEmpty());
    // The spanned ids belong to the sentence and go with it, although the utterance of event 3 is
    // still open.
    EXPECT_TRUE(state.spannedUtteranceIDs.empty());
}

TEST(ChannelStateTest, OpenValuesEndAtTheirLastText)
{
    ChannelState state;
    state.appendSource(u"你好"_s, event(1), Date{1});
    state.appendSource(u"，朋友"_s, event(2), Date{4});
    const auto sentence = state.openSentence(mic);
    ASSERT_TRUE(sentence);
    EXPECT_EQ(sentence->id, SentenceID{event(1)});
    EXPECT_EQ(sentence->startedAt, Date{1});
    EXPECT_EQ(sentence->endedAt, Date{4});
    // Two texts went into one utterance, so its id is listed once.
    EXPECT_EQ(sentence->utteranceIDs, std::vector{UtteranceID{event(1)}});
    EXPECT_FALSE(sentence->isClosed);
}

TEST(ChannelStateTest, CleanTextIsTrimmedAndSimplifiedWhenChinese)
{
    struct Case {
        const char* name;
        QString text;
        QString expected;
    };
    // Conversion depends on the whole text: kana anywhere keeps the traditional character in the
    // second case unchanged. The ideographic space U+3000 is trimmed like an ordinary one.
    const Case cases[] = {
        {"Traditional Chinese becomes Simplified", u" 這是繁體字。\n"_s, u"这是繁体字。"_s},
        {"kana makes it not Chinese: kept as it is", u"這はです"_s, u"這はです"_s},
        {"Latin text stays", u"\u3000Hello. "_s, u"Hello."_s},
    };
    for (const Case& c : cases) {
        ChannelState state;
        state.appendSource(c.text, event(1), Date{1});
        EXPECT_EQ(state.openSentence(mic)->text, c.expected) << c.name;
        EXPECT_EQ(state.openUtterance(mic)->text, c.expected) << c.name;
        // The utterance is closed first and the sentence must still hold its text, since each run
        // keeps its own copy.
        EXPECT_EQ(state.closeUtterance(mic, Date{2})->text, c.expected) << c.name;
        EXPECT_EQ(state.closeSentence(SentenceID{event(1)}, mic, Date{2})->text, c.expected) << c.name;
    }
}

TEST(ChannelStateTest, TheTranslationRunsStandInOnlyWhileTheSourceStreamIsLost)
{
    // Lost source stream: the sentence closes with an empty text and its streamed translation.
    ChannelState lost;
    lost.buildsFromTranslation = true;
    lost.appendStreamed(u"今天"_s, event(1), Date{1});
    lost.appendStreamed(u"很好。 "_s, event(2), Date{2});
    const auto open = lost.openSentence(mic);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->id, SentenceID{event(1)});
    EXPECT_EQ(open->text, QString());
    // The streamed translation is dated by its last text while the sentence is open, here 2, and
    // by the close, 7, once it is closed.
    EXPECT_EQ(open->translations, (std::vector{Translation{u"今天很好。"_s, TranslationOrigin::streamed, Date{2}}}));
    // The utterance takes the translation as its own text, unlike the sentence, whose text stays
    // empty and which carries it as a translation.
    EXPECT_EQ(lost.openUtterance(mic)->text, u"今天很好。"_s);

    const auto closed = lost.closeSentence(SentenceID{event(1)}, mic, Date{7});
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->text, QString());
    EXPECT_EQ(closed->startedAt, Date{1});
    EXPECT_EQ(closed->utteranceIDs, std::vector{UtteranceID{event(1)}});
    EXPECT_EQ(closed->translations, (std::vector{Translation{u"今天很好。"_s, TranslationOrigin::streamed, Date{7}}}));
    EXPECT_EQ(lost.closeUtterance(mic, Date{7})->text, u"今天很好。"_s);

    // With the source stream in place, a sentence built from source text carries no streamed
    // translation, and translation text alone yields nothing.
    ChannelState source;
    source.appendSource(u"こんにちは"_s, event(1), Date{1});
    source.appendStreamed(u"你好"_s, event(2), Date{2});
    const auto fromSource = source.closeSentence(SentenceID{event(1)}, mic, Date{3});
    ASSERT_TRUE(fromSource);
    EXPECT_TRUE(fromSource->translations.empty());
    // Closing the source sentence empties the translation run as well, so its text cannot drift
    // into the next sentence.
    EXPECT_TRUE(source.translationSentence.isEmpty());

    ChannelState onlyTranslation;
    onlyTranslation.appendStreamed(u"你好"_s, event(1), Date{1});
    EXPECT_EQ(onlyTranslation.openSentence(mic), std::nullopt);
    EXPECT_EQ(onlyTranslation.openUtterance(mic), std::nullopt);
    // Without buildsFromTranslation the close yields nothing, yet it clears the translation
    // sentence and its spanned ids.
    EXPECT_EQ(onlyTranslation.closeSentence(SentenceID{event(1)}, mic, Date{2}), std::nullopt);
    EXPECT_TRUE(onlyTranslation.translationSentence.isEmpty());
    EXPECT_TRUE(onlyTranslation.translationSpannedUtteranceIDs.empty());
}

TEST(ChannelStateTest, AnOpenBlankSourceSentenceBlocksTheSentenceFallbackButNotTheUtterances)
{
    ChannelState state;
    state.buildsFromTranslation = true;
    state.appendSource(u" "_s, event(1), Date{1});
    state.appendStreamed(u"是的"_s, event(2), Date{2});
    // The two fallbacks differ here: a source sentence that has begun, even with blank text, holds
    // back the translation, while an utterance falls back as soon as its source has no text to
    // show.
    EXPECT_EQ(state.openSentence(mic), std::nullopt);
    const auto utterance = state.openUtterance(mic);
    ASSERT_TRUE(utterance);
    EXPECT_EQ(utterance->id, UtteranceID{event(2)});
    EXPECT_EQ(utterance->text, u"是的"_s);
    // At the close the blank source run yields nothing and the translation run stands in.
    const auto closed = state.closeSentence(SentenceID{event(1)}, mic, Date{3});
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->translations.front().text, u"是的"_s);
}

TEST(ChannelStateTest, SourceCharacterCountIsTheOpenSentencesCleanLength)
{
    ChannelState state;
    EXPECT_EQ(state.sourceCharacterCount(SentenceID{event(1)}), std::nullopt);
    // The family emoji is three emoji tied by two joiners, eight UTF-16 units but one character;
    // with "ok" that makes 3, and the space and line break around them are not counted.
    state.appendSource(u" 👨‍👩‍👧ok\n"_s, event(1), Date{1});
    EXPECT_EQ(state.sourceCharacterCount(SentenceID{event(1)}), 3);
    // The count is given only for the id of the sentence now open; another id, or the same id
    // after the close, gets nothing.
    EXPECT_EQ(state.sourceCharacterCount(SentenceID{event(2)}), std::nullopt);
    (void)state.closeSentence(SentenceID{event(1)}, mic, Date{2});
    EXPECT_EQ(state.sourceCharacterCount(SentenceID{event(1)}), std::nullopt);
}

} // namespace
