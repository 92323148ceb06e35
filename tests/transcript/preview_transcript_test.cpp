/*
 * Checks the sample conversation that is built as a finished recording, and the environment switch
 * that belongs to it. The recording is read in three ways: through its own fields and segment
 * rows, through its raw event log, and through the sentences that result from folding that log.
 * Ids are new on each call, so events are matched to rows by comparing sentence ids with segment
 * ids, not with fixed values.
 */
#include "transcript/preview_transcript.h"

#include "support/scoped_environment.h"
#include "transcript/transcript_read_model.h"

#include <gtest/gtest.h>

#include <QSet>

#include <algorithm>
#include <set>

using namespace aurelin;
using PreviewTranscriptKind = TranscriptEvent::Payload::Kind;

namespace {

// A fixed instant passed in as the present, so that all expected times can be worked out from it.
const Date now{731312430};

// Replays the whole log into an empty fold and returns the snapshot by value, so it outlives the
// local fold.
TranscriptSnapshot fold(const TranscriptEventLog& log)
{
    TranscriptReadModel::Fold fold;
    fold.advance(log);
    return fold.snapshot();
}

// Returns pointers into the recording's own event list, in log order. They hold only as long as
// the recording does, so keep it in a named variable, and its event log must be present.
std::vector<const TranscriptEvent*> eventsOf(const RecordingEntry& recording, PreviewTranscriptKind kind)
{
    std::vector<const TranscriptEvent*> found;
    for (const TranscriptEvent& event : recording.eventLog->events) {
        if (event.payload.kind() == kind) {
            found.push_back(&event);
        }
    }
    return found;
}

TEST(PreviewTranscriptTest, EnabledOnlyByExactlyOne)
{
    struct Case {
        std::optional<QByteArray> value; // nothing: unset
        bool enabled;
    };
    // The value is compared as it stands: surrounding blanks, a leading zero or a word for true do
    // not enable the preview.
    const Case cases[] = {{"1", true},   {std::nullopt, false}, {"", false}, {"true", false},
                          {" 1", false}, {"1 ", false},         {"01", false}, {"0", false}};
    for (const auto& c : cases) {
        aurelin::testing::ScopedEnvironment variable("VLM_PREVIEW_TRANSCRIPT", c.value.value_or(QByteArray()));
        if (!c.value) {
            // The helper is given a value to set, so the unset case is made by removing the
            // variable again within its scope. This keeps it apart from the case of an empty
            // value.
            qunsetenv("VLM_PREVIEW_TRANSCRIPT");
        }
        EXPECT_EQ(PreviewTranscript::isEnabled(), c.enabled) << c.value.value_or("(unset)").toStdString();
    }
}

TEST(PreviewTranscriptTest, RecordingOfTheScript)
{
    const RecordingEntry recording = PreviewTranscript::makeRecording(now);

    EXPECT_EQ(recording.createdAt, now - 180);
    EXPECT_NEAR(recording.duration, 26.4, 1e-9);
    // The recording starts 180 s before the given instant and lasts 26.4 s, so it ends 180 - 26.4
    // = 153.6 s before it. Dates of this size fit a double only to about a ten-millionth of a
    // second, hence the wider tolerance than for the duration.
    EXPECT_NEAR(now.secondsSince(recording.updatedAt), 153.6, 1e-6);
    EXPECT_EQ(recording.title, QStringLiteral("预览 · 中日混说"));
    EXPECT_EQ(recording.schemaVersion, 1);
    EXPECT_EQ(recording.kind, RecordingKind::live);
    EXPECT_EQ(recording.mode, SessionLabel::interpret);
    EXPECT_EQ(recording.captureMode, AudioCaptureMode::mixed);
    EXPECT_EQ(recording.language, RecognitionLanguage::auto_);
    EXPECT_EQ(recording.status, RecordingStatus::complete);
    EXPECT_EQ(recording.peakLevel, 0.6);
    EXPECT_EQ(recording.averageLevel, 0.25);
    EXPECT_EQ(recording.levelSampleCount, 120);
    EXPECT_EQ(recording.byteSize, 0);
    EXPECT_FALSE(recording.titleIsAuto || recording.isLikelySilent);
    EXPECT_FALSE(recording.relativeAudioPath || recording.summary || recording.errorMessage
                 || recording.processingTrace || recording.replayStartupDuration);
    EXPECT_EQ(recording.usage, UsageTally{});

    using enum CaptureChannel;
    struct Row {
        CaptureChannel channel;
        QString source;
        // Empty where the segment has no translation, which is the case for the last three rows.
        QString translation;
    };
    const Row rows[] = {
        {system, "本日はご来店いただきありがとうございます。", "感谢您今天光临。"},
        {microphone, "你好，我想问一下预约的事。", "こんにちは、予約について伺いたいのですが。"},
        {system, "ご予約は何名様でしょうか？", "请问您几位？"},
        {microphone, "三个人，明天晚上七点。", "3名で、明日の夜7時です。"},
        {system, "So if you like the structure of this booking, we can hold it.",
         "所以如果您认可这个预订安排，我们可以先为您保留。"},
        {microphone, "那就这样定了，谢谢。", ""},
        {system, "かしこまりました。", ""},
        {system, "少々お待ちください。", ""},
    };
    // Stops the test on a wrong count, because the loop below indexes the segments by row.
    ASSERT_EQ(recording.segments.size(), std::size(rows));
    QStringList sources;
    QStringList translations;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const TranscriptSegment& segment = recording.segments[i];
        EXPECT_EQ(segment.sequence, qint64(i) + 1);
        EXPECT_EQ(segment.channel, rows[i].channel) << i;
        EXPECT_EQ(segment.sourceText, rows[i].source) << i;
        EXPECT_EQ(segment.translatedText, rows[i].translation) << i;
        EXPECT_EQ(segment.status, TranscriptSegment::SegmentStatus::complete) << i;
        sources.append(rows[i].source);
        // Untranslated rows are left out of the joined text altogether, so they leave no blank
        // gaps: eight sources are joined, but only five translations.
        if (!rows[i].translation.isEmpty()) {
            translations.append(rows[i].translation);
        }
    }
    EXPECT_EQ(recording.segmentCount, 8);
    EXPECT_EQ(recording.sourceText, sources.join(QStringLiteral("\n\n")));
    EXPECT_EQ(recording.translatedText, translations.join(QStringLiteral("\n\n")));
}

TEST(PreviewTranscriptTest, FailureThenFiveTranslationsAtTheEnd)
{
    const RecordingEntry recording = PreviewTranscript::makeRecording(now);
    const auto& events = recording.eventLog->events;

    const auto failures = eventsOf(recording, PreviewTranscriptKind::sentenceTranslationFailed);
    ASSERT_EQ(failures.size(), 1u);
    const auto& failure = *failures[0]->payload.as<TranscriptEvent::Payload::SentenceTranslationFailed>();
    EXPECT_EQ(failure.reason, QStringLiteral("翻译模型不接受当前参数，请在设置里换一个模型"));
    EXPECT_EQ(failures[0]->channel, CaptureChannel::microphone);
    // The sixth row, one of those whose translation is empty in the script.
    EXPECT_EQ(failure.sentenceID.raw, recording.segments[5].id);

    // The five translations are the last events of the log, filed 0.2 s apart up to the end.
    const auto translated = eventsOf(recording, PreviewTranscriptKind::sentenceTranslated);
    ASSERT_EQ(translated.size(), 5u);
    // Six are needed because the next line looks at the event just before the five translations.
    ASSERT_GE(events.size(), 6);
    // The event before the translations is itself later than the failure, so the failure is not
    // filed directly in front of them.
    EXPECT_GT(events[events.size() - 6].at, failures[0]->at);
    std::set<QUuid> translatedRows;
    for (size_t i = 0; i < translated.size(); ++i) {
        // Compares addresses, which works because the pointers lead into this same list. It proves
        // both the position and that nothing is filed in between.
        EXPECT_EQ(translated[i], &events[events.size() - 5 + qsizetype(i)]);
        // The first of the five lies 0.2 * 4 = 0.8 s before the end and the last exactly at it.
        EXPECT_NEAR(recording.updatedAt.secondsSince(translated[i]->at), 0.2 * double(4 - i), 1e-6);
        const auto& payload = *translated[i]->payload.as<TranscriptEvent::Payload::SentenceTranslated>();
        // The user's Chinese goes into Japanese; the counterpart's lines are refined.
        const bool mine = translated[i]->channel == CaptureChannel::microphone;
        EXPECT_EQ(payload.origin, mine ? TranslationOrigin::reverseToJapanese : TranslationOrigin::refined);
        EXPECT_FALSE(translated[i]->receivedAt);
        translatedRows.insert(payload.sentenceID.raw);
    }
    // Compared as a set, because the order in which the first five rows get their translations
    // changes from call to call.
    EXPECT_EQ(translatedRows, (std::set<QUuid>{recording.segments[0].id, recording.segments[1].id,
                                               recording.segments[2].id, recording.segments[3].id,
                                               recording.segments[4].id}));
}

TEST(PreviewTranscriptTest, SentencesKeepOnlyTheTranslationsOfTheScript)
{
    const RecordingEntry recording = PreviewTranscript::makeRecording(now);
    for (const TranscriptEvent* event : eventsOf(recording, PreviewTranscriptKind::streamedTranslationDelta)) {
        EXPECT_EQ(event->channel, CaptureChannel::system);
    }

    // From here on the checks are about what a reader of the log would see, not about the events
    // themselves.
    const TranscriptSnapshot snapshot = fold(*recording.eventLog);
    ASSERT_EQ(snapshot.sentences.size(), 8);
    for (const Sentence& sentence : snapshot.sentences) {
        EXPECT_TRUE(sentence.isClosed);
        if (sentence.channel == CaptureChannel::microphone) {
            for (const Translation& translation : sentence.translations) {
                // Anything streamed must not end up on the user's sentences; they may carry just
                // the translation into Japanese.
                EXPECT_EQ(translation.origin, TranslationOrigin::reverseToJapanese) << sentence.text.toStdString();
            }
        }
    }
    // The streamed pieces of the last turn attach to no sentence built from source text.
    for (qsizetype i : {6, 7}) {
        EXPECT_TRUE(snapshot.sentences[i].translations.empty()) << i;
        EXPECT_FALSE(snapshot.sentences[i].translationFailure) << i;
    }
    EXPECT_EQ(snapshot.sentences[7].text, QStringLiteral("少々お待ちください。"));
    // The reason filed with the failure event reaches the sentence unchanged through the fold.
    EXPECT_EQ(snapshot.sentences[5].translationFailure, QStringLiteral("翻译模型不接受当前参数，请在设置里换一个模型"));
}

TEST(PreviewTranscriptTest, EachCallIsANewRecordingOfTheSameConversation)
{
    const RecordingEntry first = PreviewTranscript::makeRecording(now);
    // All event ids of the first recording, against which each later call is checked for reuse.
    QSet<QUuid> eventIDs;
    for (const TranscriptEvent& event : first.eventLog->events) {
        eventIDs.insert(event.id);
    }
    // One entry for each different filing order, so equal orders fall together and the size tells
    // how many were seen.
    std::set<std::vector<QUuid>> orders;
    for (int call = 0; call < 8; ++call) {
        // Uses the same instant as the first call, so any difference comes from the building and
        // not from the time.
        const RecordingEntry again = PreviewTranscript::makeRecording(now);
        EXPECT_NE(again.id, first.id);
        ASSERT_EQ(again.segments.size(), first.segments.size());
        for (size_t i = 0; i < first.segments.size(); ++i) {
            EXPECT_NE(again.segments[i].id, first.segments[i].id);
            EXPECT_EQ(again.segments[i].sourceText, first.segments[i].sourceText);
            EXPECT_EQ(again.segments[i].translatedText, first.segments[i].translatedText);
        }
        EXPECT_EQ(again.sourceText, first.sourceText);
        EXPECT_EQ(again.translatedText, first.translatedText);
        EXPECT_EQ(again.duration, first.duration);
        for (const TranscriptEvent& event : again.eventLog->events) {
            EXPECT_FALSE(eventIDs.contains(event.id));
        }
        // Which row each of the final translations went to, in filing order.
        std::vector<QUuid> order;
        for (const TranscriptEvent* event : eventsOf(again, PreviewTranscriptKind::sentenceTranslated)) {
            const QUuid sentence = event->payload.as<TranscriptEvent::Payload::SentenceTranslated>()->sentenceID.raw;
            // The ids differ between calls, so the sentence is looked up in its own recording and
            // its row number is then translated into the first recording's id for that row. Only
            // in this form can the orders of different calls be compared.
            const auto row = std::find_if(again.segments.begin(), again.segments.end(),
                                          [&](const auto& segment) { return segment.id == sentence; });
            order.push_back(first.segments[size_t(row - again.segments.begin())].id);
        }
        orders.insert(order);
    }
    // Shuffled afresh on each call: eight equal orders out of 120 would be a broken shuffle.
    EXPECT_GT(orders.size(), 1u);
}

} // namespace
