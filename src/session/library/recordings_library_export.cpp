// The selected recording's Markdown, its rating and where its audio lies.

#include "session/library/recordings_library.h"

#include "base/text.h"
#include "base/uuid_text.h"
#include "records/date_formatter.h"
#include "records/enumerations.h"
#include "session/core/translator_view_model.h"
#include "transcript/caption_grouping.h"

#include <QLocale>
#include <QStringList>

namespace aurelin {

namespace {

// Each sentence becomes one block, the translation first and the source below it as a Markdown
// quote: "Hello" with source "你好" gives "Hello" and then "> 你好". Either half may be missing.
// Blocks are joined by a blank line, so a quote can't run on into the next sentence.
QString markdownBody(const RecordingEntry& recording)
{
    const std::vector<CaptionSentence> sentences = CaptionGrouping::sentences(recording.segments, recording.createdAt);
    // Without sentences there is nothing to pair, so one stored text stands alone: the
    // translation, or the source when the translation is blank.
    if (sentences.empty()) {
        return text::isBlank(recording.translatedText) ? recording.sourceText : recording.translatedText;
    }
    QStringList blocks;
    blocks.reserve(qsizetype(sentences.size()));
    for (const CaptionSentence& sentence : sentences) {
        const QString translation = text::trimmed(sentence.translation);
        const QString source = text::trimmed(sentence.source);
        QStringList lines;
        if (!translation.isEmpty()) {
            lines << translation;
        }
        // When source and translation are equal after trimming, the quote is left out, so the same
        // words don't appear twice.
        if (!source.isEmpty() && source != translation) {
            lines << QStringLiteral("> ") + source;
        }
        blocks << lines.join(u'\n'); // an empty sentence still keeps its place
    }
    return blocks.join(QStringLiteral("\n\n"));
}

// What the recording is: a practice is one whether its turns were pushed or heard live.
QString typeLabel(const RecordingEntry& recording)
{
    if (recording.mode == SessionLabel::coach) {
        return modeWord(SessionLabel::coach);
    }
    return recording.kind == RecordingKind::live ? QStringLiteral("同传") : QStringLiteral("录音");
}

// The date follows the default locale's short format, while the time is fixed to 24 hours with
// seconds.
QString creationTime(Date createdAt)
{
    const QDateTime local = DateFormatter::localDateTime(createdAt);
    const QLocale locale;
    return locale.toString(local.date(), QLocale::ShortFormat) + u' '
           + locale.toString(local.time(), QStringLiteral("HH:mm:ss"));
}

} // namespace

// Gives nullopt when no recording is selected, so a caller can tell that from a recording whose
// body is empty.
std::optional<QString> RecordingsLibrary::selectedTranscriptMarkdown() const
{
    const RecordingEntry* recording = vm_.selectedRecording();
    if (!recording) {
        return std::nullopt;
    }
    return QStringLiteral("# ") + recording->title + QStringLiteral("\n\n创建时间：") + creationTime(recording->createdAt)
           + QStringLiteral("\n类型：") + typeLabel(*recording) + QStringLiteral("\n语言：") + title(recording->language)
           + QStringLiteral("\n\n") + markdownBody(*recording);
}

void RecordingsLibrary::setSelectedFeedback(RecordingFeedback feedback)
{
    const RecordingEntry* recording = vm_.selectedRecording();
    if (!recording) {
        return;
    }
    // The id, rating and time are settled before the update, and the pointer from the selection
    // isn't read again after it.
    const QUuid id = recording->id;
    // Giving the same rating twice takes it back: bad on a recording already rated bad stores
    // none, while good on it stores good.
    const RecordingFeedback rating = recording->feedback == feedback ? RecordingFeedback::none : feedback;
    const Date now = vm_.clock().now();
    updateRecording(id, true, [&](RecordingEntry& entry) {
        entry.feedback = rating;
        entry.updatedAt = now;
    });
    // Only a bad rating is logged as a warning; good and a withdrawn rating are info.
    vm_.addDebug(rating == RecordingFeedback::bad ? DebugEvent::Level::warning : DebugEvent::Level::info,
                 DebugEvent::Category::app, QStringLiteral("记录评价"),
                 QStringLiteral("id: ") + uuidText(id) + QStringLiteral(", feedback: ") + toRaw(rating));
}

std::optional<QString> RecordingsLibrary::selectedRecordingAudioURL() const
{
    const RecordingEntry* recording = vm_.selectedRecording();
    if (!recording) {
        return std::nullopt;
    }
    return recording->audioPath(vm_.supportDirectory());
}

} // namespace aurelin
