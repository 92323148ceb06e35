#pragma once

#include "records/enumerations.h"
#include "transcript/channel_state.h"
#include "transcript/chunked_list.h"
#include "transcript/transcript_event_log.h"
#include "transcript/transcript_snapshot.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMultiHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace aurelin {

// The read model: turns an event log into the transcript everything else shows and reworks.
class TranscriptReadModel {
public:
    TranscriptReadModel() = delete;

    // The incremental fold of one growing log. Each event is consumed once; what is filed per
    // sentence is kept by identifier, so a filing that arrives before its sentence closes is not
    // lost. The closed sentences are kept as the snapshots show them and changed in place: a
    // close inserts one sentence, a filing reworks the sentences of its identifier only, so an
    // event costs what it changed and a snapshot the channels' open text, not the length of
    // the session. A snapshot shares the closed lists; a change made while an earlier snapshot
    // still holds them copies only the chunk it touches.
    class Fold {
    public:
        Fold() = default;

        // Folds the events from consumedEventCount() on. The log must be the same growing log
        // each time (debug builds assert it); to fold another log, start a new fold.
        void advance(const TranscriptEventLog& over);
        // Everything folded so far.
        [[nodiscard]] TranscriptSnapshot snapshot() const;

        [[nodiscard]] qsizetype consumedEventCount() const { return consumedEventCount_; }

        // The closed sentences as the snapshot shows them, in its order.
        [[nodiscard]] const ChunkedList<Sentence>& closedSentences() const { return closedSentences_; }
        // Where the first closed sentence with this identifier stands among closedSentences().
        [[nodiscard]] std::optional<qsizetype> closedPosition(SentenceID id) const;
        // How many closed sentences each channel has.
        [[nodiscard]] const std::map<CaptureChannel, qsizetype>& closedCountByChannel() const
        {
            return closedCountByChannel_;
        }
        // The identifiers of closed sentences that show a translation failure.
        [[nodiscard]] const QSet<SentenceID>& closedIDsShowingFailure() const { return closedFailing_; }

    private:
        // What a closed sentence was when it closed, before anything filed was attached.
        struct ClosedOrigin {
            Date startedAt;
            quint64 closing = 0; // the order of closing, which breaks ties of startedAt
            std::vector<Translation> translations;
        };

        void fold(const TranscriptEvent& event);
        void close(Sentence sentence);
        // Attaches what is filed under `id` to every closed sentence with that identifier again.
        void refreshClosed(SentenceID id);
        // The positions of the closed sentences with this identifier, in list order, with their origins.
        [[nodiscard]] std::vector<std::pair<qsizetype, const ClosedOrigin*>> closedCopies(SentenceID id) const;
        // Attaches the translations, failure, revisions and readings filed under the sentence's id.
        void attachFilings(Sentence& sentence, const std::vector<Translation>& translations) const;
        // The failure stands while every translation is provisional.
        [[nodiscard]] static std::optional<QString> failureStanding(const std::vector<Translation>& after,
                                                                    const std::optional<QString>& failure);

        std::map<CaptureChannel, ChannelState> channels_;
        // Kept ordered by startedAt, ties in closing order; what the snapshots share.
        ChunkedList<Utterance> closedUtterances_;
        ChunkedList<Sentence> closedSentences_;
        QMultiHash<SentenceID, ClosedOrigin> closedOrigins_;
        quint64 closings_ = 0;
        std::map<CaptureChannel, qsizetype> closedCountByChannel_;
        QSet<SentenceID> closedFailing_;
        QHash<SentenceID, std::vector<Translation>> translations_; // in filing order; never cleared
        QHash<SentenceID, std::vector<SourceRevision>> revisions_;
        QHash<SentenceID, qint64> sourceCharacterCounts_; // of each sentence's text when it closed
        QHash<QString, qsizetype> glossaryIndex_;           // canonical form of `written` -> place in glossary_
        QList<GlossaryTerm> glossary_;                      // first learned first
        QHash<SentenceID, QString> failures_;
        QMap<CaptureChannel, QString> streams_; // every streamed translation text; never cleared
        QHash<SentenceID, QString> readings_;
        QHash<SentenceID, Translation> unboundTranslations_;
        qsizetype consumedEventCount_ = 0;
        // The first and the last event consumed, to notice a log that is not the one folded.
        QUuid firstConsumedID_;
        QUuid lastConsumedID_;
    };
};

} // namespace aurelin
