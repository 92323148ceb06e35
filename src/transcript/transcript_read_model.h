#pragma once

#include "records/enumerations.h"
#include "transcript/channel_state.h"
#include "transcript/transcript_event_log.h"
#include "transcript/transcript_snapshot.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <map>
#include <optional>
#include <vector>

namespace aurelin {

// The read model: turns an event log into the transcript everything else shows and reworks.
class TranscriptReadModel {
public:
    TranscriptReadModel() = delete;

    // The incremental fold of one growing log. Each event is consumed once; what is filed per
    // sentence is kept by identifier and joined to the sentences only when a snapshot is built,
    // so a filing that arrives before its sentence closes is not lost. The closed part of the
    // snapshot is cached and rebuilt only after an event that changed it: after a delta a
    // snapshot costs the channels' open text, not the length of the session.
    class Fold {
    public:
        Fold() = default;

        // Folds the events from consumedEventCount() on. The log must be the same growing log
        // each time (debug builds assert it); to fold another log, start a new fold.
        void advance(const TranscriptEventLog& over);
        // Everything folded so far; rebuilds the closed part first when it is stale.
        [[nodiscard]] TranscriptSnapshot snapshot();

        [[nodiscard]] qsizetype consumedEventCount() const { return consumedEventCount_; }

    private:
        struct ClosedCache {
            QList<Utterance> utterances;
            QList<Sentence> sentences;
            QHash<SentenceID, Translation> unboundTranslations;
            QList<GlossaryTerm> glossary;
        };

        // Applies one event; true when it changed the closed part.
        bool fold(const TranscriptEvent& event);
        void rebuildClosedCache();
        // Attaches the translations, failure, revisions and readings filed under the sentence's id.
        void attachFilings(Sentence& sentence, const std::vector<Translation>& translations) const;
        // The failure stands while every translation is provisional.
        [[nodiscard]] static std::optional<QString> failureStanding(const std::vector<Translation>& after,
                                                                    const std::optional<QString>& failure);

        std::map<CaptureChannel, ChannelState> channels_;
        // Kept ordered by startedAt, ties in closing order.
        QList<Utterance> closedUtterances_;
        QList<Sentence> closedSentences_;
        QHash<SentenceID, std::vector<Translation>> translations_; // in filing order; never cleared
        QHash<SentenceID, std::vector<SourceRevision>> revisions_;
        QHash<SentenceID, qint64> sourceCharacterCounts_; // of each sentence's text when it closed
        QHash<QString, GlossaryTerm> glossary_;            // by the canonical form of `written`
        QStringList glossaryOrder_;                         // keys of glossary_, first learned first
        QHash<SentenceID, QString> failures_;
        QMap<CaptureChannel, QString> streams_; // every streamed translation text; never cleared
        QHash<SentenceID, QString> readings_;
        qsizetype consumedEventCount_ = 0;
        ClosedCache closedCache_;
        bool closedCacheIsStale_ = false;
        // The first and the last event consumed, to notice a log that is not the one folded.
        QUuid firstConsumedID_;
        QUuid lastConsumedID_;
    };
};

} // namespace aurelin
