/*
 * Checks which sentences TranslationRouter sends out for translation or repair, under which
 * origin, when, and with what context. The router functions are static and get a snapshot, a
 * config and, where timing counts, the current time, so the tests build small snapshots by hand
 * and pass the clock in. The origin rule comes first; the tests for closed sentences, the repair
 * wait, open sentences and context then look at the requests built from it.
 */
#include "transcript/translation_router.h"
#include "transcript/transcript_snapshot.h"

#include "support/capture_channels.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

using O = TranslationOrigin;
using Config = TranslationRouter::Config;
using aurelin::testing::mic;
using aurelin::testing::sys;
constexpr double t0 = 787140000; // 10:00:00

// The end time matters most here, because the wait for a repair is counted from it. Unless a test
// passes another one, sentences end at t0 and only their order in the snapshot tells them apart.
Sentence sentence(const QString& text, bool closed = true, CaptureChannel channel = sys, double endedAt = t0)
{
    Sentence s;
    s.id = SentenceID::make();
    s.channel = channel;
    s.startedAt = Date{endedAt - 1};
    s.endedAt = Date{endedAt};
    s.text = text;
    s.isClosed = closed;
    return s;
}

// Works on a copy and keeps its id. Both lists are replaced, so leaving out the revisions clears
// those the sentence had.
Sentence with(Sentence s, std::vector<Translation> translations, std::vector<SourceRevision> revisions = {})
{
    s.translations = std::move(translations);
    s.revisions = std::move(revisions);
    return s;
}

TranscriptSnapshot snapshotOf(std::initializer_list<Sentence> sentences)
{
    TranscriptSnapshot snapshot;
    snapshot.sentences = SnapshotList<Sentence>(sentences);
    return snapshot;
}

// Request texts, or "-" for no request.
QStringList texts(const std::vector<TranslationRouter::Request>& requests)
{
    QStringList result;
    for (const auto& request : requests) {
        result << request.text;
    }
    return result;
}

// Tables the combinations of channel layout, perspective, target, switches and text that decide
// the origin of a request, or that there is none.
TEST(TranslationRouterTest, TheOriginRule)
{
    struct Case {
        const char* name;
        bool separated;
        Perspective perspective;
        TargetLanguage target;
        bool translates;
        bool refine;
        CaptureChannel channel;
        QString text;
        std::optional<O> expected;
    };
    const auto shared = Perspective::shared;
    const auto solo = Perspective::solo;
    const auto zh = TargetLanguage::simplifiedChinese;
    const auto ja = TargetLanguage::japanese;
    // Own speech is tested first. On a shared channel that means Chinese text while the target is
    // Chinese; with separated channels it means the microphone, whatever the language. It goes
    // into Japanese if the perspective is shared, even with translation off, and nowhere if solo.
    // Other sentences need both switches on and a text not yet in the target language. With a
    // Japanese target, Chinese is therefore ordinary text and gets refined.
    const Case cases[] = {
        {"own Chinese, shared: into Japanese even when not translating", false, shared, zh, false, true, sys,
         u"你好"_s, O::reverseToJapanese},
        {"own Chinese, solo: nothing", false, solo, zh, true, true, sys, u"你好"_s, std::nullopt},
        {"Japanese into Chinese", false, shared, zh, true, true, sys, u"こんにちは"_s, O::refined},
        {"not refining finished sentences", false, shared, zh, true, false, sys, u"こんにちは"_s, std::nullopt},
        {"not translating", false, shared, zh, false, true, sys, u"こんにちは"_s, std::nullopt},
        {"Japanese already in the Japanese target", false, shared, ja, true, true, sys, u"こんにちは"_s, std::nullopt},
        {"Chinese into the Japanese target", false, shared, ja, true, true, sys, u"你好"_s, O::refined},
        {"separated: every microphone sentence, Japanese too", true, shared, zh, true, true, mic, u"こんにちは"_s,
         O::reverseToJapanese},
        {"separated, solo: nothing on the microphone", true, solo, zh, true, true, mic, u"こんにちは"_s, std::nullopt},
        {"separated: Chinese on the system channel is in the target", true, shared, zh, true, true, sys, u"你好"_s,
         std::nullopt},
        {"Latin text gets refined", false, shared, zh, true, true, sys, u"Hello"_s, O::refined},
    };
    for (const Case& c : cases) {
        // The five settings of the rule are assigned for each case, so these rows do not depend on
        // the defaults.
        Config config;
        config.separatedChannels = c.separated;
        config.perspective = c.perspective;
        config.target = c.target;
        config.translates = c.translates;
        config.refineFinishedSentences = c.refine;
        EXPECT_EQ(TranslationRouter::origin(sentence(c.text, true, c.channel), config), c.expected) << c.name;
    }

    // The test looks at the text as heard, the target test at the best text.
    Config config;
    const Sentence repaired = with(sentence(u"你好"_s), {}, {{u"こんにちは"_s, SourceRevisionOrigin::repaired, Date{t0}}});
    EXPECT_EQ(TranslationRouter::origin(repaired, config), O::reverseToJapanese);
    // Heard as Japanese, it is not taken for own Chinese and goes on to the target test. There the
    // best text "你好" is already in the target language, so nothing is requested.
    const Sentence heardJapanese = with(sentence(u"こんにちは"_s), {}, {{u"你好"_s, SourceRevisionOrigin::repaired, Date{t0}}});
    EXPECT_EQ(TranslationRouter::origin(heardJapanese, config), std::nullopt);
}

TEST(TranslationRouterTest, WhichClosedSentencesNeedATranslation)
{
    // The order of translation and revision decides: a revision one second later makes the
    // translation stale, one with the same time does not.
    const Translation refinedAt0{u"译"_s, O::refined, Date{t0}};
    const SourceRevision revisedAt1{u"今日は"_s, SourceRevisionOrigin::repaired, Date{t0 + 1}};
    const SourceRevision revisedAt0{u"今日は"_s, SourceRevisionOrigin::repaired, Date{t0}};
    struct Case {
        const char* name;
        Sentence sentence;
        bool requested;
    };
    // Two characters are the least that gets a request: "は" alone does not, while "你好" does in the
    // check after the loop. A provisional translation counts as none, since it was made while the
    // sentence could still change.
    const Case cases[] = {
        {"never translated", sentence(u"こんにちは"_s), true},
        {"only provisional", with(sentence(u"こんにちは"_s), {{u"你好"_s, O::provisional, Date{t0}}}), true},
        {"refined", with(sentence(u"こんにちは"_s), {refinedAt0}), false},
        {"revised after its translation", with(sentence(u"こんにちは"_s), {refinedAt0}, {revisedAt1}), true},
        {"revised at the moment of its translation", with(sentence(u"こんにちは"_s), {refinedAt0}, {revisedAt0}), false},
        {"one character", sentence(u"は"_s), false},
        {"open", sentence(u"こんにちは"_s, false), false},
    };
    for (const Case& c : cases) {
        const auto requests = TranslationRouter::pendingRequests(snapshotOf({c.sentence}), Config{}, Date{t0 + 5});
        EXPECT_EQ(requests.size(), c.requested ? 1u : 0u) << c.name;
    }
    // A provisional translation does not settle own Chinese either, and the new request takes the
    // origin of the rule, not that of the standing translation.
    const auto again = TranslationRouter::pendingRequests(
        snapshotOf({with(sentence(u"你好"_s), {{u"こんにちは"_s, O::provisional, Date{t0}}})}), Config{}, Date{t0});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].origin, O::reverseToJapanese);
}

// With repairs on, a closed sentence is held back until a repair arrives or the grace after its
// end has passed. pendingRequests and nextDeadline have to agree: in each case the sentence is
// either due or has a deadline, not both.
TEST(TranslationRouterTest, TranslationsWaitForTheRepairUntilTheGraceDeadline)
{
    Config config;
    config.repairsSource = true;
    config.repairGraceSeconds = 0.35;
    const Sentence plain = sentence(u"こんにちは"_s);
    // The repair arrives at 0.1, well inside the grace, so at 0.2 only the repair can make the
    // sentence due.
    const Sentence repaired =
        with(sentence(u"こんにちは"_s), {}, {{u"今日は"_s, SourceRevisionOrigin::repaired, Date{t0 + 0.1}}});
    const Sentence contextual =
        with(sentence(u"こんにちは"_s), {}, {{u"今日は"_s, SourceRevisionOrigin::contextual, Date{t0 + 0.1}}});
    const Sentence ownChinese = sentence(u"你好"_s);
    struct Case {
        const char* name;
        Sentence sentence;
        bool repairs;
        double now;
        bool due;
        std::optional<double> deadline;
    };
    // The deadline itself already counts as due: a sentence ending at t0 with a grace of 0.35
    // waits at 0.2 and is sent at 0.35, when no deadline remains to wake up for.
    const Case cases[] = {
        {"within the grace", plain, true, 0.2, false, 0.35},
        {"at the deadline", plain, true, 0.35, true, std::nullopt},
        {"a repair makes it due at once", repaired, true, 0.2, true, std::nullopt},
        {"a contextual revision is no repair", contextual, true, 0.2, false, 0.35},
        {"its own Chinese never waits", ownChinese, true, 0.0, true, std::nullopt},
        {"without repairs nothing waits", plain, false, 0.0, true, std::nullopt},
    };
    for (const Case& c : cases) {
        Config caseConfig = config;
        caseConfig.repairsSource = c.repairs;
        const TranscriptSnapshot snapshot = snapshotOf({c.sentence});
        EXPECT_EQ(TranslationRouter::pendingRequests(snapshot, caseConfig, Date{t0 + c.now}).size(), c.due ? 1u : 0u)
            << c.name;
        const auto deadline = TranslationRouter::nextDeadline(snapshot, caseConfig, Date{t0 + c.now});
        EXPECT_EQ(deadline.has_value(), c.deadline.has_value()) << c.name;
        if (deadline && c.deadline) {
            // Compares with a tolerance of a few rounding steps, since the deadline is a sum of
            // large and small doubles.
            EXPECT_DOUBLE_EQ(deadline->seconds, t0 + *c.deadline) << c.name;
        }
    }

    // The earliest of several waiting sentences; a held-back sentence still enters the context.
    const Sentence later = sentence(u"さようなら"_s, true, sys, t0 + 1);
    const TranscriptSnapshot both = snapshotOf({plain, later});
    EXPECT_DOUBLE_EQ(TranslationRouter::nextDeadline(both, config, Date{t0})->seconds, t0 + 0.35);
    // At 0.35 the first sentence is due and drops out, so the next deadline is that of the one
    // ending at 1, namely 1 + 0.35.
    EXPECT_DOUBLE_EQ(TranslationRouter::nextDeadline(both, config, Date{t0 + 0.35})->seconds, t0 + 1.35);
    // Just after the second deadline, so both sentences are due and the second has the first in
    // its context.
    const auto requests = TranslationRouter::pendingRequests(both, config, Date{t0 + 1.36});
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].context, QStringList{u"こんにちは"_s});
    config.repairsSource = false;
    EXPECT_EQ(TranslationRouter::nextDeadline(both, config, Date{t0}), std::nullopt);
}

// Open sentences follow rules of their own: at least eight characters, translation switched on,
// and no refined translation yet. The switch for refining finished sentences has no effect on
// them.
TEST(TranslationRouterTest, ProvisionalRequestsForLongEnoughOpenSentences)
{
    struct Case {
        const char* name;
        Sentence open;
        bool translates;
        bool refine;
        bool requested;
    };
    // A standing provisional translation does not block another request, a refined one does. Own
    // Chinese also gets the provisional origin here, not the reverse one. The closed sentence is
    // left to pendingRequests.
    const Case cases[] = {
        {"7 characters", sentence(u"あいうえおかき"_s, false), true, true, false},
        {"8 characters", sentence(u"あいうえおかきく"_s, false), true, true, true},
        {"not refining finished sentences", sentence(u"あいうえおかきく"_s, false), true, false, true},
        {"not translating", sentence(u"あいうえおかきく"_s, false), false, true, false},
        {"own Chinese", sentence(u"一二三四五六七八"_s, false, mic), true, true, true},
        {"standing refined translation", with(sentence(u"あいうえおかきく"_s, false), {{u"译"_s, O::refined, Date{t0}}}),
         true, true, false},
        {"standing provisional translation",
         with(sentence(u"あいうえおかきく"_s, false), {{u"译"_s, O::provisional, Date{t0}}}), true, true, true},
        {"closed", sentence(u"あいうえおかきく"_s), true, true, false},
    };
    for (const Case& c : cases) {
        Config config;
        config.translates = c.translates;
        config.refineFinishedSentences = c.refine;
        const auto requests = TranslationRouter::provisionalRequests(snapshotOf({c.open}), config);
        // Ends the test on a wrong count, because the checks below read the first element.
        ASSERT_EQ(requests.size(), c.requested ? 1u : 0u) << c.name;
        if (c.requested) {
            EXPECT_EQ(requests[0].origin, O::provisional) << c.name;
            EXPECT_EQ(requests[0].sentenceID, c.open.id) << c.name;
        }
    }
}

// One snapshot mixes translated, short, open, repaired and microphone sentences, to show that what
// may be requested and what may serve as context are separate questions.
TEST(TranslationRouterTest, ContextHoldsTheLastClosedSentencesOldestFirst)
{
    const SourceRevision fix{u"四でした"_s, SourceRevisionOrigin::repaired, Date{t0}};
    const Sentence one = sentence(u"一です"_s);
    const Sentence two = with(sentence(u"二です"_s), {{u"二"_s, O::refined, Date{t0}}}); // translated already
    const Sentence three = sentence(u"は"_s);                                           // too short
    const Sentence open = sentence(u"途中の長い文ですけれど"_s, false);
    const Sentence four = with(sentence(u"四です"_s), {}, {fix});
    const Sentence five = sentence(u"五です"_s, true, mic);
    const TranscriptSnapshot snapshot = snapshotOf({one, two, three, open, four, five});
    Config config;
    config.repairsSource = true;

    // Ten seconds after the sentences ended, so the wait for a repair no longer holds any of them
    // back.
    const auto pending = TranslationRouter::pendingRequests(snapshot, config, Date{t0 + 10});
    // Left out are "二です", already refined, "は", too short, and the open sentence. The repaired one
    // is sent with its best text "四でした".
    EXPECT_EQ(texts(pending), (QStringList{u"一です"_s, u"四でした"_s, u"五です"_s}));
    EXPECT_EQ(pending[0].context, QStringList());
    EXPECT_EQ(pending[1].context, (QStringList{u"一です"_s, u"二です"_s, u"は"_s}));
    // Four closed sentences precede this one and the limit in use is three, so "一です" drops out.
    // Sentences that get no request themselves still count, and those of the other channel do too.
    EXPECT_EQ(pending[2].context, (QStringList{u"二です"_s, u"は"_s, u"四でした"_s}));
    EXPECT_EQ(pending[2].channel, mic);

    // Repairs send the text as heard, the context carries best texts; only a repair stops a repair.
    const auto repairs = TranslationRouter::repairRequests(snapshot, config);
    // The refined "二です" is still repaired, while the already repaired fourth sentence is not sent
    // again. The short "は" is left out here as well.
    EXPECT_EQ(texts(repairs), (QStringList{u"一です"_s, u"二です"_s, u"五です"_s}));
    EXPECT_EQ(repairs[2].context, (QStringList{u"二です"_s, u"は"_s, u"四でした"_s}));
    EXPECT_EQ(repairs[0].origin, O::refined);
    config.repairsSource = false;
    EXPECT_TRUE(TranslationRouter::repairRequests(snapshot, config).empty());

    // Provisional context: the closed sentences' texts as heard, never an open one.
    config.contextSentences = 2;
    const Sentence secondOpen = sentence(u"もう一つの長い文ですね"_s, false, mic);
    const auto provisional = TranslationRouter::provisionalRequests(snapshotOf({one, four, open, secondOpen}), config);
    ASSERT_EQ(provisional.size(), 2u);
    EXPECT_EQ(provisional[0].context, (QStringList{u"一です"_s, u"四です"_s}));
    // The other open sentence comes before this one and is still not part of its context. The
    // fourth sentence appears as "四です", although its best text is "四でした".
    EXPECT_EQ(provisional[1].context, (QStringList{u"一です"_s, u"四です"_s}));

    // Zero is a valid setting: the last request is still made, but with an empty context despite
    // the closed sentences before it.
    config.contextSentences = 0;
    EXPECT_EQ(TranslationRouter::pendingRequests(snapshot, config, Date{t0 + 10}).back().context, QStringList());
}

} // namespace
