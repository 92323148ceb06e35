/*
 * Exercises the answers a user asks for by hand: answering a caption, continuing the user's own
 * line, switching the reply language under a card, and asking for a follow-up on a reply. The
 * tests act on the view model, let the queued work finish, and then read the prompts the fixture
 * collected, the round counter and the latest card. A card has to be filed and the round set
 * before a follow-up or a language switch can build on it. Checks that nothing was asked drain the
 * queued calls first, because they would otherwise look too early.
 */
#include "session/assist/answer_assistant.h"

#include "session/assist/answer_fixture.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Matched as a substring of the prompt, so it has to agree with the prompt's wording character for
// character. It must be absent when the other side's caption is answered and present when the user
// continues their own line.
const QString ownInstruction = u"这轮围绕我刚说的话生成第一人称建议，不要替对方回答我的话。"_s;

// A job that waits on the view model's clock until it is cancelled.
TaskRef sleeper(TranslatorViewModel& vm, std::shared_ptr<bool> cancelled)
{
    // The flag is shared because the job writes it after this function has returned, and the test
    // reads it later still. The view model is captured as a pointer, so it has to outlive the
    // wait.
    return startTask([vm = &vm, cancelled](CancelToken token) -> QCoro::Task<> {
        // The wait yields true when the time ran out and false when the token was cancelled. The
        // flag is written after the wait ends, so a false flag can also mean that the job is still
        // waiting.
        const bool elapsed = co_await vm->delay(600, token);
        *cancelled = !elapsed;
    });
}

class ManualAssistTest : public AnswerFixture {
protected:
    // The request opened nothing: no round, no work, no prompt.
    void expectNothingAsked(int roundBefore, const char* what)
    {
        // Work that was merely posted would slip past the checks below, so it is run before they
        // look. The prompt lists gather over the whole test, which limits this helper to tests
        // where no earlier step sent a prompt.
        runQueuedCalls();
        EXPECT_EQ(vm->suggestionRound(), roundBefore) << what;
        EXPECT_FALSE(vm->suggestionTask()) << what;
        EXPECT_FALSE(vm->draftTask()) << what;
        EXPECT_TRUE(consideredPrompts.empty()) << what;
        EXPECT_TRUE(draftPrompts.empty()) << what;
    }
    // Shows a considered card of round with these replies, as filed for the selected recording.
    ResponseSuggestion show(int round, const QStringList& replies = {u"来週の火曜日です。"_s, u"価格は据え置きです。"_s},
                            AnswerKind kind = AnswerKind::considered())
    {
        const ResponseSuggestion shown = card(round, replies, std::move(kind));
        EXPECT_TRUE(vm->assist().rememberSuggestion(shown, recording.id));
        // Filing a card is kept apart from the round counter here, so the counter is set by hand
        // to match. After show(2), for instance, a repeated request is expected to stay in round 2
        // and the next ordinary one to open round 3.
        vm->setSuggestionRound(round);
        return shown;
    }
    [[nodiscard]] QByteArray defaultsFile() const
    {
        // A file that cannot be opened reads as empty bytes, so two reads can be compared whether
        // or not any setting has been stored yet.
        QFile file(fixture.temp.defaultsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A live sentence of the selected recording during a session, also listed as its row
    // (with the row's own, older text).
    Sentence liveRow(const QString& text, const QString& translation)
    {
        // The row takes the live sentence's id but carries different text. Both then name the same
        // caption, and the question on the resulting card reveals which of the two texts was used.
        const Sentence sentence = closeLiveSentence(text, CaptureChannel::system, translation);
        vm->recordingsLibrary().updateRecording(recording.id, false, [&](RecordingEntry& entry) {
            entry.segments.push_back(row(u"納期"_s, u"交期"_s, CaptureChannel::system, sentence.id.raw));
        });
        return sentence;
    }
    void goLive()
    {
        // Both values are needed to make the selected recording the live one. A session that is
        // live on another recording is a different case, in which captions of the selected
        // recording may not be answered.
        vm->setIsLiveInterpreting(true);
        vm->setActiveRecordingID(recording.id);
    }
};

// Each case adds and selects a recording of its own, requests an answer for its single row, and
// expects the round to stay where it was. The blank row mixes a space, a line break, an
// ideographic space and a tab, so trimming plain spaces alone would not be enough to reject it.
TEST_F(ManualAssistTest, CaptionsThatMayNotBeAnsweredSendNothing)
{
    struct Case {
        const char* what;
        SessionLabel mode;
        bool liveOnAnother;
        TranscriptSegment row;
    };
    const Case cases[] = {
        {"an interpret recording", SessionLabel::interpret, false, row(u"納期は？"_s, u"交期？"_s)},
        {"a record recording", SessionLabel::record, false, row(u"納期は？"_s, u"交期？"_s)},
        {"a stored assist recording while another is live", SessionLabel::assist, true, row(u"納期は？"_s, u"交期？"_s)},
        {"a row with only blank text", SessionLabel::assist, false, row(u" \n\u3000"_s, u"\t"_s)},
    };
    for (const Case& c : cases) {
        const RecordingEntry entry = add(c.mode, {c.row});
        select(entry.id);
        vm->setIsLiveInterpreting(c.liveOnAnother);
        // For the live case the active id is the fixture's recording while the newly added one
        // stays selected, so the caption belongs to a stored recording and not to the running
        // session.
        vm->setActiveRecordingID(c.liveOnAnother ? std::optional(recording.id) : std::nullopt);
        const int round = vm->suggestionRound();

        vm->assistFromCaption(SentenceID{c.row.id}, false);

        expectNothingAsked(round, c.what);
        // The session is ended after each case, or the next case could be refused because of the
        // live session and not for its own reason.
        vm->setIsLiveInterpreting(false);
        vm->setActiveRecordingID(std::nullopt);
    }
    select(recording.id);
    // A fresh id matches no row. The expected round is 0 because none of the cases above opened
    // one.
    vm->assistFromCaption(SentenceID::make(), false);
    expectNothingAsked(0, "a sentence the recording does not hold");
}

TEST_F(ManualAssistTest, AfterASessionTheStoredRowIsAnsweredWithItsOwnText)
{
    // The caption is marked as skipped beforehand, so the empty set further down proves that
    // answering it removed the mark.
    vm->setAutoAssistSkippedSentenceIDs(QSet<SentenceID>{SentenceID{asked.id}});
    vm->assistFromCaption(SentenceID{asked.id}, false);
    finishAnswers();

    EXPECT_EQ(vm->suggestionRound(), 1);
    ASSERT_EQ(consideredPrompts.size(), 1u);
    // The marker has to follow the caption's translation directly, on a new line that starts with
    // an ideographic space. This shows which line of the conversation the answer is meant for.
    EXPECT_TRUE(consideredPrompts.back().contains(asked.translatedText + u"\n\u3000← 需要回应的就是这一句"_s))
        << consideredPrompts.back().toStdString();
    EXPECT_FALSE(consideredPrompts.back().contains(ownInstruction));
    ASSERT_TRUE(vm->latestSuggestion());
    EXPECT_EQ(vm->latestSuggestion()->question, asked.sourceText);
    EXPECT_EQ(vm->latestSuggestion()->questionTranslation, asked.translatedText);
    EXPECT_TRUE(vm->autoAssistSkippedSentenceIDs().isEmpty()) << "the caption loses its mark";
    EXPECT_FALSE(vm->lastAutoSuggestedSentence()) << "only a live answer counts as the last automatic one";
}

// The gate job belongs to a different sentence than the one being answered, which shows that a
// manual request stops any running judgement and not just that of its own caption. Two captions
// carry the skipped mark, so the test can also see that a single mark is removed.
TEST_F(ManualAssistTest, DuringASessionTheLiveSentenceIsAnsweredAndTheMicrophoneJudgementStops)
{
    goLive();
    const Sentence live = liveRow(u"納期はいつになりますか。"_s, u"交期会是什么时候？"_s);
    const Sentence other = closeLiveSentence(u"もう一つ。"_s, CaptureChannel::system);
    vm->setAutoAssistSkippedSentenceIDs(QSet<SentenceID>{live.id, other.id});
    auto gateCancelled = std::make_shared<bool>(false);
    vm->setLiveAssistGateTask(sleeper(*vm, gateCancelled));
    vm->setLiveAssistGateSentence(other.id); // the judgement of another sentence stops as well
    // Gives the job a chance to reach its wait, so that the request below cancels a running job.
    runQueuedCalls();

    vm->assistFromCaption(live.id, false);

    // These four checks come before any queued work is run, so they hold the request to clearing
    // the gate and recording the sentence within the call itself.
    EXPECT_FALSE(vm->liveAssistGateTask());
    EXPECT_FALSE(vm->liveAssistGateSentence());
    EXPECT_EQ(vm->lastAutoSuggestedSentence(), live.id);
    EXPECT_EQ(vm->autoAssistSkippedSentenceIDs(), QSet<SentenceID>{other.id});
    finishAnswers();
    // Read after the answers have finished, because the cancelled job must first be resumed before
    // it can set the flag.
    EXPECT_TRUE(*gateCancelled);
    ASSERT_TRUE(vm->latestSuggestion());
    EXPECT_EQ(vm->latestSuggestion()->question, live.readableText()) << "the live sentence, not the row's text";
    EXPECT_EQ(vm->latestSuggestion()->questionTranslation, u"交期会是什么时候？"_s);
    EXPECT_EQ(runOf(uuidText(live.id.raw), LaneID::assist)->outcome, LaneRun::Outcome::done());
}

// The second argument of the request is what differs from the ordinary case: with true, the prompt
// takes the first-person instruction and a different marker after the line, and the card records
// that the question is the user's own.
TEST_F(ManualAssistTest, ContinuingMyThoughtAsksForMyNextLine)
{
    vm->assistFromCaption(SentenceID{mine.id}, true);
    finishAnswers();
    ASSERT_EQ(consideredPrompts.size(), 1u);
    const QString& prompt = consideredPrompts.back();
    EXPECT_TRUE(prompt.contains(ownInstruction)) << prompt.toStdString();
    EXPECT_TRUE(prompt.contains(mine.translatedText + u"\n\u3000← 我要接着说的就是这一句"_s)) << prompt.toStdString();
    EXPECT_TRUE(vm->latestSuggestion()->questionIsMine);
}

// A card is on display, so a real change of language would ask again. The language is set once
// before the observer is attached and the file is read, which leaves the second, equal call as the
// only thing being measured.
TEST_F(ManualAssistTest, ChoosingTheLanguageAlreadySetChangesNothing)
{
    vm->setReplyLanguage(ReplyLanguage::japanese);
    ASSERT_EQ(vm->settings().replyLanguage, ReplyLanguage::japanese);
    show(1);
    int announced = 0;
    QObject context;
    vm->observe(TranslatorViewModel::Field::settings, &context, [&] { ++announced; });
    const QByteArray before = defaultsFile();

    vm->setReplyLanguage(ReplyLanguage::japanese);

    EXPECT_EQ(announced, 0);
    EXPECT_EQ(defaultsFile(), before);
    expectNothingAsked(1, "no re-ask");
}

// Covers the two situations in which a switch stores the setting but sends no request: there is no
// card to redo, or an answer is still being written.
TEST_F(ManualAssistTest, ASwitchWhileNothingCanBeAskedAgainOnlyStoresTheSetting)
{
    struct Case {
        const char* what;
        bool cardShown;
        bool writing;
    };
    for (const Case c : {Case{"before any card", false, false}, Case{"while the answer is written", true, true}}) {
        // The first case must not see a card, and both cases need the same starting round for the
        // comparison with 1.
        vm->assist().clearSuggestion();
        vm->setSuggestionRound(1);
        if (c.cardShown) {
            show(1);
        }
        vm->setIsSuggesting(c.writing);
        // Picks a language that differs from the current one, since choosing the same one changes
        // nothing. The two cases therefore alternate: if the first ends on Chinese, the second
        // goes to Japanese.
        const ReplyLanguage next =
            vm->settings().replyLanguage == ReplyLanguage::chinese ? ReplyLanguage::japanese : ReplyLanguage::chinese;

        vm->setReplyLanguage(next);

        EXPECT_EQ(vm->settings().replyLanguage, next) << c.what;
        expectNothingAsked(1, c.what);
    }
}

TEST_F(ManualAssistTest, ASwitchUnderAShownCardAsksTheSameRoundAgainInTheNewLanguage)
{
    show(2);
    vm->setReplyLanguage(ReplyLanguage::chinese);
    // The request starts within the setter, so the view model already reports an answer in
    // progress before any queued work runs.
    EXPECT_TRUE(vm->isSuggesting());
    finishAnswers();

    EXPECT_EQ(vm->suggestionRound(), 2) << "the same round";
    ASSERT_TRUE(vm->latestSuggestion());
    // The repeated answer is filed as a follow-up titled with the language change, not as a fresh
    // considered answer, and this is why it stays in round 2.
    EXPECT_EQ(vm->latestSuggestion()->kind, AnswerKind::expansion(u"改用中文"_s));
    EXPECT_EQ(vm->latestSuggestion()->round, 2);
    EXPECT_EQ(vm->latestSuggestion()->language, ReplyLanguage::Resolved::chinese);

    // The next automatic round is answered in the stored language, though its question is Japanese.
    vm->suggestResponse({.replacingInFlight = true, .answeringRecordedSegment = latest});
    finishAnswers();
    // An ordinary request opens a round of its own, so the counter goes from 2 to 3 here, while
    // the language switch had left it alone.
    EXPECT_EQ(vm->suggestionRound(), 3);
    EXPECT_EQ(vm->replyLanguageInUse(), ReplyLanguage::Resolved::chinese);
    EXPECT_EQ(vm->latestSuggestion()->round, 3);
    EXPECT_EQ(vm->latestSuggestion()->language, ReplyLanguage::Resolved::chinese);
}

// The offered list depends on the newest card, the API key and the selection together. A
// considered or follow-up card with replies gets four choices, an unclear question gets three
// clarifying ones, and quick drafts or cards without replies get none.
TEST_F(ManualAssistTest, FollowUpsAreOfferedUnderConsideredAnswersOnly)
{
    using E = SuggestionExpansion;
    const std::vector<E> clear{E::continueOn, E::example, E::shorter, E::politer};
    const std::vector<E> clarifying{E::confirmHeard, E::rephrase, E::narrow};
    ResponseSuggestion unclear = card(4);
    unclear.isUnclear = true;
    struct Case {
        const char* what;
        std::optional<ResponseSuggestion> newest;
        bool key;
        bool selected;
        std::vector<E> offered;
    };
    const Case cases[] = {
        {"no card", std::nullopt, true, true, {}},
        {"a considered card", card(1), true, true, clear},
        {"a follow-up card", card(2, {u"はい。"_s}, AnswerKind::expansion(u"短一点"_s)), true, true, clear},
        {"a quick draft", card(3, {u"はい。"_s}, AnswerKind::quick()), true, true, {}},
        {"a card without replies", card(3, {}), true, true, {}},
        {"an unclear question", unclear, true, true, clarifying},
        {"no key", card(1), false, true, {}},
        {"no selection", card(1), true, false, {}},
    };
    // Kept aside because one case empties the key, and the later cases need it back.
    const QString key = vm->settings().apiKey;
    for (const Case& c : cases) {
        vm->assist().clearSuggestion();
        // Selected again for every case and before the card is filed. Deselecting comes last in
        // the loop body, so the case without a selection still has a card that would otherwise
        // earn choices.
        select(recording.id);
        if (c.newest) {
            vm->assist().rememberSuggestion(*c.newest, recording.id);
        }
        vm->editSettings([&](TranslatorSettings& s) { s.apiKey = c.key ? key : QString(); });
        if (!c.selected) {
            vm->deselectRecording();
        }
        EXPECT_EQ(vm->suggestionExpansions(), c.offered) << c.what;
    }

    // Without a shown history the latest answer is the current one.
    vm->editSettings([&](TranslatorSettings& s) { s.apiKey = key; });
    select(recording.id);
    // With the history empty, the card set as the latest one has to decide the choices. The
    // unclear card is used because its list differs from that of a clear one.
    vm->setSuggestionHistory(std::vector<ResponseSuggestion>{});
    vm->setLatestSuggestion(unclear);
    EXPECT_EQ(vm->suggestionExpansions(), clarifying);
}

TEST_F(ManualAssistTest, AFollowUpWorksOnTheGivenReplyOrTheFirstOneInTheSameRound)
{
    const ResponseSuggestion shown = show(3);
    // No reply is passed, so the prompt must be built on the first reply of the card. The second
    // call passes replies[1] from the original card, although the first follow-up has become the
    // latest answer by then.
    vm->expandSuggestion(SuggestionExpansion::shorter);
    finishAnswers();
    ASSERT_EQ(consideredPrompts.size(), 1u);
    EXPECT_TRUE(consideredPrompts.back().contains(instruction(SuggestionExpansion::shorter, shown.replies[0].text)));
    EXPECT_TRUE(consideredPrompts.back().contains(u"「"_s + shown.replies[0].text + u"」"_s))
        << consideredPrompts.back().toStdString();
    EXPECT_TRUE(draftPrompts.empty()) << "a follow-up has no quick draft";
    EXPECT_EQ(vm->suggestionRound(), 3);
    EXPECT_EQ(vm->latestSuggestion()->round, 3);
    EXPECT_EQ(vm->latestSuggestion()->kind, AnswerKind::expansion(title(SuggestionExpansion::shorter)));

    vm->expandSuggestion(SuggestionExpansion::politer, shown.replies[1]);
    finishAnswers();
    ASSERT_EQ(consideredPrompts.size(), 2u);
    EXPECT_TRUE(consideredPrompts.back().contains(instruction(SuggestionExpansion::politer, shown.replies[1].text)));
    EXPECT_EQ(vm->suggestionRound(), 3);
}

TEST_F(ManualAssistTest, NoFollowUpWhileAnAnswerIsAwaited)
{
    // The last argument makes the fake service hold the reply. With the draft and the considered
    // answer both held, the view model remains in its awaiting state for as long as the test
    // needs.
    draftReplies.push_back(textReply(u"はい。"_s, {1, 1}, true));
    consideredReplies.push_back(textReply(consideredJSON(false), {1, 1}, true));
    show(1);
    vm->suggestResponse({.replacingInFlight = true, .answeringRecordedSegment = latest});
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 2; }));
    ASSERT_TRUE(vm->awaitsAnswer());

    vm->expandSuggestion(SuggestionExpansion::example);
    runQueuedCalls();
    // Still the two requests from before, so the follow-up was dropped and not queued behind them.
    EXPECT_EQ(openAI.http().requestCount(), 2);
    EXPECT_EQ(consideredPrompts.size(), 1u);
    EXPECT_TRUE(vm->awaitsAnswer());
    // The held replies must be let go, or the fixture would wait for answers that cannot arrive.
    openAI.http().release();
    finishAnswers();
}

} // namespace
