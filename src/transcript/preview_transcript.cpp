/*
 * Plays a fixed script of spoken turns through a live transcript session and packs the outcome
 * into a finished recording. Each turn feeds its source pieces, with streamed translations in
 * between, closes the utterance and looks up the sentence that came out of it. A failure is filed
 * at once, while whole-sentence answers are held until the session has finished and are then filed
 * in random order. One running offset supplies the event times, the update time and the duration,
 * so each step has to advance it before the next event is stamped. No model work is claimed from
 * the session; the texts come from the script.
 */
#include "transcript/preview_transcript.h"

#include "transcript/live_transcript_session.h"

#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace aurelin {

// One turn of the script.
struct PreviewTranscript::Line {
    CaptureChannel channel = CaptureChannel::system;
    QStringList deltas;   // the source text as the transcription stream delivers it
    QStringList streamed; // streamed translation pieces, one after each source piece
    std::optional<QString> answer; // the whole-sentence translation of the turn's last sentence
    TranslationOrigin origin = TranslationOrigin::refined;
    std::optional<QString> failure; // filed for the turn's last sentence instead of a translation
};

namespace {

// A translation held back until the session has finished. It names its sentence by id, so the list
// can be shuffled without an answer landing on the wrong sentence.
struct Answer {
    SentenceID sentence;
    QString text;
    TranslationOrigin origin;
    CaptureChannel channel;
};

// Walking back from the end: the first closed sentence of the channel.
std::optional<SentenceID> lastClosedSentence(const TranscriptSnapshot& snapshot, CaptureChannel channel)
{
    // The index is signed, so an empty snapshot starts at -1 and the loop does not run.
    for (qsizetype i = snapshot.sentences.size() - 1; i >= 0; --i) {
        const Sentence& sentence = snapshot.sentences[i];
        if (sentence.isClosed && sentence.channel == channel) {
            return sentence.id;
        }
    }
    return std::nullopt;
}

} // namespace

bool PreviewTranscript::isEnabled()
{
    // An unset variable reads as an empty string and leaves the preview off, as does any other
    // value, "true" included.
    return qEnvironmentVariable("VLM_PREVIEW_TRANSCRIPT") == QStringLiteral("1");
}

RecordingEntry PreviewTranscript::makeRecording(Date now)
{
    constexpr auto system = CaptureChannel::system;
    constexpr auto microphone = CaptureChannel::microphone;
    constexpr auto refined = TranslationOrigin::refined;
    constexpr auto reverseToJapanese = TranslationOrigin::reverseToJapanese;
    // Built on the first call and only read afterwards. The fields follow the order of Line:
    // channel, source pieces, streamed pieces, answer, origin, failure.
    static const std::vector<Line> script{
        {system, {"本日は", "ご来店", "いただき", "ありがとうございます。"}, {"感谢您", "今天光临。"},
         QStringLiteral("感谢您今天光临。"), refined, {}},
        {microphone, {"你好", "，", "我想", "问一下", "预约的事。"}, {},
         QStringLiteral("こんにちは、予約について伺いたいのですが。"), reverseToJapanese, {}},
        {system, {"ご予約は", "何名様", "でしょうか？"}, {"请问您", "几位？"}, QStringLiteral("请问您几位？"), refined, {}},
        {microphone, {"三个人", "，", "明天晚上", "七点。"}, {}, QStringLiteral("3名で、明日の夜7時です。"),
         reverseToJapanese, {}},
        {system, {"So if you like", " the structure of this booking", ", we can hold it."},
         {"所以如果您", "认可这个预订", "，我们可以保留。"}, QStringLiteral("所以如果您认可这个预订安排，我们可以先为您保留。"),
         refined, {}},
        {microphone, {"那就", "这样定了", "，", "谢谢。"}, {}, {}, reverseToJapanese,
         QStringLiteral("翻译模型不接受当前参数，请在设置里换一个模型")},
        {system, {"かしこまりました。", "少々", "お待ちください。"}, {"好的，", "请稍等。"}, {}, refined, {}},
    };

    TranslationRouter::Config routing;
    routing.translates = true;
    routing.perspective = Perspective::shared;
    routing.target = TargetLanguage::simplifiedChinese;
    routing.separatedChannels = false;
    routing.refineFinishedSentences = true;
    routing.contextSentences = 3;
    routing.minimumCharacters = 2;
    routing.minimumProvisionalCharacters = 8;
    routing.repairsSource = false;
    routing.repairGraceSeconds = 2.0;
    LiveTranscriptSession session(routing, TranscriptSegmenter({0.6, 2.6, 48}));

    const Date start = now - 180;
    // Kept as an offset from start so the length comes out as the sum of the steps.
    double elapsed = 0;
    // Captures by reference, so every call sees the current offset.
    const auto t = [&] { return start + elapsed; };

    std::vector<Answer> answers;
    for (const Line& line : script) {
        for (qsizetype i = 0; i < line.deltas.size(); ++i) {
            session.ingest(line.deltas[i], TranscriptSegmenter::DeltaKind::source, line.channel, t(), std::nullopt);
            // A turn may have fewer streamed pieces than source pieces: the first has four and
            // two, so its last two source pieces go in alone.
            if (i < line.streamed.size()) {
                // Half of the 0.6 s step, which puts the translation between its source piece and
                // the next one and keeps the event times ascending.
                session.ingest(line.streamed[i], TranscriptSegmenter::DeltaKind::streamedTranslation, line.channel,
                               t() + 0.3, std::nullopt);
            }
            elapsed += 0.6;
        }
        // The offset has already moved past the last piece: in the first turn the pieces go in at
        // 0, 0.6, 1.2 and 1.8 s, the close comes at 2.4 s and the next turn starts at 3.8 s.
        session.closeUtterance(line.channel, BoundaryReason::punctuation, t());
        elapsed += 1.4;

        // Looked up after the close, so that the turn's last sentence can count as closed. The id
        // is returned by value and outlives the snapshot, which is valid only until the next
        // write.
        const auto sentence = lastClosedSentence(session.snapshot(), line.channel);
        if (!sentence) {
            continue;
        }
        // An answer takes precedence over a failure. A turn with neither, like the last one, is
        // left with its streamed translation.
        if (line.answer) {
            answers.push_back({*sentence, *line.answer, line.origin, line.channel});
        } else if (line.failure) {
            session.recordTranslationFailure(*line.failure, *sentence, line.channel, t());
        }
    }
    session.finish(BoundaryReason::sessionEnd, t());

    // Makes the results arrive out of sentence order, so the event log differs from call to call
    // while each answer still reaches its own sentence.
    std::shuffle(answers.begin(), answers.end(), *QRandomGenerator::global());
    for (const Answer& answer : answers) {
        // Advanced before filing, so each result gets a later time than the one before it.
        elapsed += 0.2;
        session.recordTranslation(answer.text, answer.sentence, answer.origin, answer.channel, t());
    }

    RecordingEntry recording;
    recording.id = QUuid::createUuid();
    recording.schemaVersion = 1;
    recording.title = QStringLiteral("预览 · 中日混说");
    recording.createdAt = start;
    recording.updatedAt = t();
    recording.kind = RecordingKind::live;
    recording.mode = SessionLabel::interpret;
    recording.captureMode = AudioCaptureMode::mixed;
    recording.language = RecognitionLanguage::auto_;
    // With every answer filed this is 26.4 s: 26 source pieces at 0.6 s, seven turns at 1.4 s and
    // five answers at 0.2 s.
    recording.duration = elapsed;
    recording.segments = session.snapshot().transcriptSegments(true);
    // The session is not written to after this, so sharing the log's events with the recording
    // forces no copy of them.
    recording.eventLog = session.log();
    recording.status = RecordingStatus::complete;
    recording.peakLevel = 0.6;
    recording.averageLevel = 0.25;
    recording.levelSampleCount = 120;
    recording.titleIsAuto = false;
    recording.refreshDerivedText();
    return recording;
}

} // namespace aurelin
