#pragma once

// A support folder as a crash, a forced quit or a power loss leaves it, laid out before the view
// model is built: an index, crash journals written by a real journal from logs of a real live
// transcript, live chunks, unreferenced audio and transcript logs of the older "logs" folder.

#include "base/uuid_text.h"
#include "records/recording_entry.h"
#include "session/view_model_fixture.h"
#include "support/calendar_files.h"
#include "support/flush_tripwire.h"
#include "support/sound_files.h"
#include "support/test_sound.h"
#include "transcript/live_transcript_session.h"
#include "transcript/transcript_journal.h"
#include "transcript/transcript_log_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace aurelin::testing {

// The local zone and the user's locale of every crash test: nine hours ahead of UTC, German
// dates ("04.03.25 14:00"), so a title shows the local time in the locale's short form.
class PinnedZoneAndLocale {
public:
    PinnedZoneAndLocale() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    ~PinnedZoneAndLocale() { QLocale::setDefault(previous_); }
    PinnedZoneAndLocale(const PinnedZoneAndLocale&) = delete;
    PinnedZoneAndLocale& operator=(const PinnedZoneAndLocale&) = delete;

private:
    PinnedLocalZone zone_{"JST-9"};
    QLocale previous_;
};

class CrashFixture {
public:
    static constexpr int rate = 48000;

    // One sentence of a session: its text arrives at `at` and its utterance closes `length` s later.
    struct Spoken {
        QString text;
        Date at;
        double length = 2;
    };

    explicit CrashFixture(ViewModelFixture& fixture) : fixture_(fixture) {}

    // A finished live interpretation as the index lists it.
    [[nodiscard]] static RecordingEntry liveEntry(const QString& title, Date createdAt)
    {
        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = title;
        entry.kind = RecordingKind::live;
        entry.mode = SessionLabel::interpret;
        entry.createdAt = createdAt;
        entry.updatedAt = createdAt;
        entry.status = RecordingStatus::complete;
        return entry;
    }
    // A plain recording (record mode) as the index lists it once it was saved.
    [[nodiscard]] static RecordingEntry plainRecordingEntry(Date createdAt)
    {
        RecordingEntry entry = liveEntry(QStringLiteral("录音"), createdAt);
        entry.kind = RecordingKind::manual;
        entry.mode = SessionLabel::record;
        entry.status = RecordingStatus::ready;
        return entry;
    }
    // A push-to-talk practice as the index lists it once it ended, with `cards` teacher cards.
    [[nodiscard]] static RecordingEntry practiceEntry(Date createdAt, int cards)
    {
        RecordingEntry entry = liveEntry(QStringLiteral("陪练 · 练习"), createdAt);
        entry.kind = RecordingKind::manual;
        entry.mode = SessionLabel::coach;
        for (int i = 0; i < cards; ++i) {
            entry.coachCards.push_back(
                CoachReview{QUuid::createUuid(), QStringLiteral("第%1句").arg(i), QStringLiteral("「はい」でいいよ。"), createdAt});
        }
        return entry;
    }
    // Rows "行0", "行1", … appended, with the derived texts.
    static void giveRows(RecordingEntry& entry, int count)
    {
        for (int i = 0; i < count; ++i) {
            TranscriptSegment segment;
            segment.id = QUuid::createUuid();
            segment.sequence = qint64(entry.segments.size()) + 1;
            segment.sourceText = QStringLiteral("行%1").arg(i);
            entry.segments.push_back(segment);
        }
        entry.refreshDerivedText();
    }

    // A local time of 4 March 2025 in the pinned zone.
    [[nodiscard]] static Date localTime(int hour, int minute, int second)
    {
        return Date::fromDateTime(QDateTime(QDate(2025, 3, 4), QTime(hour, minute, second), QTimeZone(9 * 3600)));
    }

    // The log a live session writes for these sentences (delta and close of each).
    [[nodiscard]] static TranscriptEventLog sessionLog(const std::vector<Spoken>& spoken)
    {
        LiveTranscriptSession session{TranslationRouter::Config{}, TranscriptSegmenter{}};
        for (const Spoken& sentence : spoken) {
            session.ingest(sentence.text, TranscriptSegmenter::DeltaKind::source, CaptureChannel::system, sentence.at,
                           std::nullopt);
            session.closeUtterance(CaptureChannel::system, BoundaryReason::idle,
                                   Date{sentence.at.seconds + sentence.length});
        }
        return session.log();
    }
    // A log of at least `count` events with closed sentences in it, cut to exactly count.
    [[nodiscard]] static TranscriptEventLog logOf(qsizetype count)
    {
        std::vector<Spoken> spoken;
        for (int i = 0; i < count; ++i) {
            spoken.push_back({QStringLiteral("第%1句です。").arg(i), localTime(10, i, 0)});
        }
        TranscriptEventLog log = sessionLog(spoken);
        EXPECT_GE(log.events.size(), count);
        log.events = log.events.mid(0, count);
        return log;
    }

    // "recordings.json" as RecordingEntry::toJson writes its entries.
    void writeIndex(const std::vector<RecordingEntry>& entries) const
    {
        QJsonArray array;
        for (const RecordingEntry& entry : entries) {
            array.append(entry.toJson(fixture_.clock.now()));
        }
        fixture_.putSupportFile(QStringLiteral("recordings.json"), QJsonDocument(array).toJson(QJsonDocument::Compact));
    }
    // The journal a live session of the recording left, written by a real journal.
    void writeJournal(const QUuid& id, const TranscriptEventLog& log) const
    {
        const auto journal = TranscriptJournal::make(id, path(QStringLiteral("journals")));
        ASSERT_NE(journal, nullptr);
        ASSERT_FALSE(journal->record(log).has_value());
        journal->close();
    }
    [[nodiscard]] QString journalPath(const QUuid& id) const
    {
        return TranscriptLogStore::fileURL(id, path(QStringLiteral("journals")));
    }
    void storeLog(const QUuid& id, TranscriptFolder folder, const TranscriptEventLog& log) const
    {
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        ASSERT_TRUE(TranscriptLogStore::save(log, id, TranscriptLogStore::folder(fixture_.supportFolder(), folder)));
    }
    [[nodiscard]] std::optional<TranscriptEventLog> storedLog(const QUuid& id, TranscriptFolder folder) const
    {
        return TranscriptLogStore::load(id, TranscriptLogStore::folder(fixture_.supportFolder(), folder));
    }

    // A live chunk of the recording in "Recordings": a WAV as the microphone recorder writes
    // them, or an AAC M4A as the system-audio recorder does; mono tone of `seconds`.
    QString wavChunk(const QUuid& id, double seconds) const
    {
        const QString file = chunkPath(id, QStringLiteral("wav"));
        test::writeWav(file, {test::sine(440, 0.3, rate, seconds)}, rate);
        return file;
    }
    QString m4aChunk(const QUuid& id, double seconds) const
    {
        const QString file = chunkPath(id, QStringLiteral("m4a"));
        test::writeM4a(file, {test::sine(660, 0.3, rate, seconds)}, rate);
        return file;
    }
    // A clip a push-to-talk practice kept as its audio: a WAV chunk copy of a tone, last
    // written when its sound ended, as the recorder leaves it.
    QString clip(const QUuid& id, double frequency, double seconds, Date endedAt) const
    {
        const QString file = chunkPath(id, QStringLiteral("wav"));
        test::writeWav(file, {test::sine(frequency, 0.3, rate, seconds)}, rate);
        setModified(file, endedAt);
        return file;
    }
    // A clip as a practice keeps it now: its name says where it was spoken, in milliseconds
    // after the practice began; its modification time is whatever the file system says.
    QString spokenClip(const QUuid& id, double frequency, double seconds, qint64 spokenAtMilliseconds,
                       Date modified) const
    {
        EXPECT_TRUE(QDir().mkpath(path(QStringLiteral("Recordings"))));
        const QString file = path(QStringLiteral("Recordings/") + uuidText(id) + QStringLiteral("-chunk-")
                                  + uuidText(QUuid::createUuid()) + QStringLiteral("-at-")
                                  + QString::number(spokenAtMilliseconds) + QStringLiteral(".wav"));
        test::writeWav(file, {test::sine(frequency, 0.3, rate, seconds)}, rate);
        setModified(file, modified);
        return file;
    }
    static void setModified(const QString& file, Date date)
    {
        QFile handle(file);
        ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
        ASSERT_TRUE(handle.setFileTime(date.toDateTime(), QFileDevice::FileModificationTime));
    }
    QString garbageChunk(const QUuid& id) const
    {
        const QString file = chunkPath(id, QStringLiteral("wav"));
        fixture_.putSupportFile(QStringLiteral("Recordings/") + QFileInfo(file).fileName(), QByteArray(4096, 'x'));
        return file;
    }
    // An audio file in "Recordings" under this name: an AAC M4A tone of `seconds`.
    QString audioFile(const QString& name, double seconds) const
    {
        EXPECT_TRUE(QDir().mkpath(path(QStringLiteral("Recordings"))));
        const QString file = path(QStringLiteral("Recordings/") + name);
        test::writeM4a(file, {test::sine(500, 0.3, rate, seconds)}, rate);
        return file;
    }
    [[nodiscard]] QString mergedPath(const QUuid& id) const
    {
        return path(QStringLiteral("Recordings/") + uuidText(id) + QStringLiteral(".m4a"));
    }

    [[nodiscard]] QString path(const QString& relative) const { return fixture_.supportPath(relative); }

    // The first channel of decoded audio from `from` to `to` seconds (clipped to its length).
    [[nodiscard]] static std::span<const float> stretch(const std::vector<float>& sound, int sampleRate, double from,
                                                        double to)
    {
        const auto begin = std::min(sound.size(), std::size_t(std::lround(from * sampleRate)));
        const auto end = std::min(sound.size(), std::size_t(std::lround(to * sampleRate)));
        return {sound.data() + begin, end > begin ? end - begin : 0};
    }
    // The loudest sample of a stretch; 0 for none.
    [[nodiscard]] static float loudest(std::span<const float> samples)
    {
        float peak = 0;
        for (const float sample : samples) {
            peak = std::max(peak, std::abs(sample));
        }
        return peak;
    }

private:
    [[nodiscard]] QString chunkPath(const QUuid& id, const QString& extension) const
    {
        EXPECT_TRUE(QDir().mkpath(path(QStringLiteral("Recordings"))));
        return path(QStringLiteral("Recordings/") + uuidText(id) + QStringLiteral("-chunk-")
                    + uuidText(QUuid::createUuid()) + u'.' + extension);
    }

    ViewModelFixture& fixture_;
};

} // namespace aurelin::testing
