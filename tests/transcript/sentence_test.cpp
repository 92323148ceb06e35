/*
 * Checks how a sentence picks the text and translation to show, given raw text, source revisions
 * and translations as literal data. The helper builds sentences that end at 1000 seconds, so with
 * a ten-second settle window the freeze falls at 1010, and the times in the tables are read
 * against that number. Asked before the freeze, a caption takes the current choice; asked at or
 * after it, it goes by what had been made up to 1010, with exceptions for provisional
 * translations. The last test covers the snapshot around the sentences: channels, order and
 * glossary lines.
 */
#include "transcript/sentence.h"
#include "transcript/transcript_snapshot.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

constexpr double sentenceSettle = 10;
const Date ended{1000};

Translation translation(const char* text, TranslationOrigin origin, double at)
{
    return Translation{QString::fromUtf8(text), origin, Date{at}};
}

// Without a count the revision stands for the whole raw text; with one it replaces only that many
// leading characters and the rest of the raw text stays.
SourceRevision revision(const char* text, double at, std::optional<qint64> count = std::nullopt)
{
    return SourceRevision{QString::fromUtf8(text), SourceRevisionOrigin::repaired, Date{at}, count};
}

Sentence sentence(const QString& text, std::vector<SourceRevision> revisions = {}, std::vector<Translation> translations = {})
{
    Sentence s;
    s.id = SentenceID::make();
    s.startedAt = Date{990};
    s.endedAt = ended;
    s.text = text;
    s.isClosed = true;
    s.revisions = std::move(revisions);
    s.translations = std::move(translations);
    return s;
}

TEST(SentenceTest, BestTextAppliesTheNewestRevisionOverTheCharactersItCovered)
{
    struct Case {
        const char* name;
        QString text;
        std::vector<SourceRevision> revisions;
        QString expected;
    };
    // Two UTF-16 units but one character as the count sees it: count 3 covers a, b and this one
    // and leaves cd. Counting units would leave the accent behind.
    const QString combining = QStringLiteral("e\u0301");
    // Three emoji of two UTF-16 units each and two joiners, eight units in all, yet a count of 1
    // must cover the whole.
    const QString family = QStringLiteral("👨‍👩‍👧");
    // Counts refer to the raw text, not to an earlier revision: in the newest-wins case 5 covers
    // ABCDE and the older text drops out. A count of 0 puts the revision in front, and one beyond
    // the length, 6 of 5, replaces everything.
    const Case cases[] = {
        {"no revisions", QStringLiteral("ABCDE"), {}, QStringLiteral("ABCDE")},
        {"no revisions, empty", QString(), {}, QString()},
        {"no count replaces all", QStringLiteral("ABCDE"), {revision("xyz", 1)}, QStringLiteral("xyz")},
        {"count 3", QStringLiteral("ABCDE"), {revision("xyz", 1, 3)}, QStringLiteral("xyzDE")},
        {"count 0", QStringLiteral("ABCDE"), {revision("xyz", 1, 0)}, QStringLiteral("xyzABCDE")},
        {"count past the end", QStringLiteral("ABCDE"), {revision("xyz", 1, 6)}, QStringLiteral("xyz")},
        {"newest wins", QStringLiteral("ABCDE"), {revision("old", 1), revision("new", 2, 5)}, QStringLiteral("new")},
        {"combining mark is one character", QStringLiteral("ab") + combining + QStringLiteral("cd"),
         {revision("X", 1, 3)}, QStringLiteral("Xcd")},
        {"joined emoji is one character", family + QStringLiteral("ok"), {revision("Y", 1, 1)}, QStringLiteral("Yok")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sentence(c.text, c.revisions).bestText(), c.expected) << c.name;
    }
}

TEST(SentenceTest, ReadableTextFallsBackToTheStandingTranslation)
{
    EXPECT_EQ(sentence(QStringLiteral("源")).readableText(), QStringLiteral("源"));
    // The provisional translation is newer, 1001 against 1000, but the streamed one stands, so
    // that is what an empty source falls back to.
    Sentence fromStream = sentence(QString(), {}, {translation("听到的", TranslationOrigin::streamed, 1000),
                                                  translation("临时", TranslationOrigin::provisional, 1001)});
    EXPECT_EQ(fromStream.readableText(), QStringLiteral("听到的"));
    EXPECT_EQ(sentence(QString()).readableText(), QString());
}

TEST(SentenceTest, StandingPrefersTheNewestNonProvisional)
{
    using O = TranslationOrigin;
    EXPECT_EQ(Sentence::standing({}), std::nullopt);
    EXPECT_EQ(Sentence::standing({translation("s", O::streamed, 1), translation("p", O::provisional, 2)})->text,
              QStringLiteral("s"));
    EXPECT_EQ(Sentence::standing({translation("p1", O::provisional, 1), translation("p2", O::provisional, 2)})->text,
              QStringLiteral("p2"));
    // Later provisional translations do not displace a real one: the refined one from 1 stands
    // over those from 2 and 3.
    EXPECT_EQ(Sentence::standing({translation("r", O::refined, 1), translation("p1", O::provisional, 2),
                                  translation("p2", O::provisional, 3)})
                  ->text,
              QStringLiteral("r"));
    EXPECT_EQ(Sentence::standing({translation("s", O::streamed, 1), translation("r", O::refined, 2)})->text,
              QStringLiteral("r"));
}

TEST(SentenceTest, CaptionTextFreezesAtTheSettleMoment)
{
    const Date settleMoment = ended + sentenceSettle;
    const Sentence late = sentence(QStringLiteral("raw"), {revision("early", 1005), revision("late", 1020)});
    // The asked time only decides whether the sentence has settled; it does not hide revisions
    // made later. Hence 1009.999 already gives the revision from 1020, while from 1010 on the one
    // from 1005 is final.
    EXPECT_EQ(late.captionText(settleMoment - 0.001, sentenceSettle), QStringLiteral("late"));
    EXPECT_EQ(late.captionText(settleMoment, sentenceSettle), QStringLiteral("early")); // exactly at the moment: settled
    EXPECT_EQ(late.captionText(Date{5000}, sentenceSettle), QStringLiteral("early"));

    // The revision covers one character of raw, so bestText would give edgeaw; the settled caption
    // takes the revision's text alone.
    const Sentence atMoment = sentence(QStringLiteral("raw"), {revision("edge", 1010, 1)});
    EXPECT_EQ(atMoment.captionText(Date{2000}, sentenceSettle), QStringLiteral("edge")); // made by the moment, not combined

    // Half a second past the freeze is too late: the settled caption goes back to the raw text,
    // though at 1001 the revision is shown.
    const Sentence onlyLate = sentence(QStringLiteral("raw"), {revision("too late", 1010.5)});
    EXPECT_EQ(onlyLate.captionText(Date{2000}, sentenceSettle), QStringLiteral("raw"));
    EXPECT_EQ(onlyLate.captionText(Date{1001}, sentenceSettle), QStringLiteral("too late"));
}

TEST(SentenceTest, CaptionTranslationAfterSettling)
{
    using O = TranslationOrigin;
    const Date after{5000};
    struct Case {
        const char* name;
        std::vector<Translation> translations;
        std::optional<QString> beforeSettle;
        std::optional<QString> afterSettle;
    };
    // Once settled, the choice is made among translations from up to 1010. A provisional one
    // frozen there gives way to a later real one; a streamed one does not. With nothing made in
    // time and only provisional ones, the first is kept, so later ones cannot change the caption
    // again.
    const Case cases[] = {
        {"none", {}, std::nullopt, std::nullopt},
        {"refined replaces a frozen provisional",
         {translation("p", O::provisional, 1005), translation("r", O::refined, 1030)},
         QStringLiteral("r"), QStringLiteral("r")},
        {"refined does not replace a frozen streamed",
         {translation("s", O::streamed, 1000), translation("r", O::refined, 1030)},
         QStringLiteral("r"), QStringLiteral("s")},
        {"all provisional and late shows the first",
         {translation("p1", O::provisional, 1020), translation("p2", O::provisional, 1030)},
         QStringLiteral("p2"), QStringLiteral("p1")},
        {"made exactly at the moment counts",
         {translation("s", O::streamed, 1010), translation("r", O::refined, 1010.001)},
         QStringLiteral("r"), QStringLiteral("s")},
        {"frozen provisional stays when nothing real exists",
         {translation("p1", O::provisional, 1001), translation("p2", O::provisional, 1030)},
         QStringLiteral("p2"), QStringLiteral("p1")},
    };
    for (const auto& c : cases) {
        const Sentence s = sentence(QStringLiteral("x"), {}, c.translations);
        // 1002 is before the freeze, so the expected value is the standing translation of the full
        // list, including those dated 1020 or 1030.
        const auto before = s.captionTranslation(Date{1002}, sentenceSettle);
        const auto afterwards = s.captionTranslation(after, sentenceSettle);
        EXPECT_EQ(before ? std::optional(before->text) : std::nullopt, c.beforeSettle) << c.name;
        EXPECT_EQ(afterwards ? std::optional(afterwards->text) : std::nullopt, c.afterSettle) << c.name;
    }
    const Sentence boundary = sentence(QStringLiteral("x"), {}, {translation("s", O::streamed, 1000),
                                                                translation("r", O::refined, 1015)});
    // Asked at exactly 1010 the sentence is already settled, so the refined translation from 1015
    // does not count.
    EXPECT_EQ(boundary.captionTranslation(ended + sentenceSettle, sentenceSettle)->text, QStringLiteral("s"));
}

TEST(SentenceTest, EqualityUsesCanonicalText)
{
    Sentence a = sentence(QStringLiteral("cafe\u0301"));
    Sentence b = a;
    // The same word with a precomposed letter instead of a separate accent: different code units,
    // canonically equal.
    b.text = QStringLiteral("caf\u00E9");
    EXPECT_EQ(a, b);
    // An annotation that is set but empty is not the same as none.
    b.furigana = QString();
    EXPECT_NE(a, b);
}

TEST(TranscriptSnapshotTest, ChannelsGlossaryLinesAndOrder)
{
    TranscriptSnapshot snapshot;
    EXPECT_FALSE(snapshot.usesMultipleChannels());
    Sentence one = sentence(QStringLiteral("一"));
    Sentence two = sentence(QStringLiteral("二"));
    snapshot.sentences = {one, two};
    EXPECT_FALSE(snapshot.usesMultipleChannels());
    snapshot.sentences.mutableAt(1).channel = CaptureChannel::microphone;
    EXPECT_TRUE(snapshot.usesMultipleChannels());

    TranscriptSnapshot swapped = snapshot;
    std::swap(swapped.sentences.mutableAt(0), swapped.sentences.mutableAt(1));
    EXPECT_NE(snapshot, swapped);

    // The bracketed spelling is dropped when it is missing, empty or equal to the term, as for 山田;
    // the arrow part when it is missing or empty. A third field equal to the term is kept, as for
    // 佐藤. Lines are joined without a trailing newline.
    snapshot.glossary = {
        GlossaryTerm{QStringLiteral("佐藤"), QStringLiteral("砂糖"), QStringLiteral("佐藤")},
        GlossaryTerm{QStringLiteral("渋谷"), std::nullopt, std::nullopt},
        GlossaryTerm{QStringLiteral("山田"), QStringLiteral("山田"), QString()},
        GlossaryTerm{QStringLiteral("鈴木"), QString(), QStringLiteral("铃木")},
    };
    EXPECT_EQ(snapshot.glossaryLines(),
              QStringLiteral("佐藤（识别常写成：砂糖） → 佐藤\n渋谷\n山田\n鈴木 → 铃木"));
    snapshot.glossary.clear();
    EXPECT_EQ(snapshot.glossaryLines(), QString());
}

} // namespace
