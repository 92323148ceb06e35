#pragma once

#include "base/date.h"
#include "base/enum_raw.h"
#include "clients/realtime_transcription/transcription_wire_event.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <deque>
#include <optional>
#include <vector>

namespace aurelin {

// Folds the transcription service's item events, which may arrive interleaved across turns,
// into one output in spoken order: the text of the head item as it grows, a correction when
// its final text does not continue what was handed out, and its end. Nothing of a later item
// is handed out before every item ahead of it is finished. A head item that gets no final text
// within headTimeoutSeconds is finished with what it has, so that one lost item cannot hold
// back the rest of the connection; an item whose transcription failed ends at once.
class TranscriptionTurnReader {
public:
    struct Output {
        enum class Kind { text, revised, ended };

        Kind kind = Kind::ended;
        QString previous; // revised: everything handed out for the item
        QString text;     // text: what to append; revised: the final text

        [[nodiscard]] static Output newText(QString text) { return {Kind::text, {}, std::move(text)}; }
        [[nodiscard]] static Output revised(QString previous, QString text)
        {
            return {Kind::revised, std::move(previous), std::move(text)};
        }
        [[nodiscard]] static Output ended() { return {}; }

        friend bool operator==(const Output&, const Output&) = default;
    };

    // The head item handed out unfinished by releaseOverdueHead().
    struct Release {
        QString itemId;
        std::vector<Output> outputs;
    };

    static constexpr qsizetype completedLimit = 512;
    // Ids that once had an item; a late event for one of them never starts an item again.
    static constexpr qsizetype seenLimit = 8 * completedLimit;
    static constexpr double headTimeoutSeconds = 30;

    // Takes one event received at now; gives what to hand out, in order (often nothing).
    [[nodiscard]] std::vector<Output> accept(const TranscriptionWireEvent& event, Date now);

    // When the head item is due to be handed out unfinished; nothing while no item waits.
    [[nodiscard]] std::optional<Date> headDeadline() const;
    // Once headDeadline() has passed: finishes the head item with the text it has and hands out
    // from the items behind it. Nothing before the deadline.
    [[nodiscard]] std::optional<Release> releaseOverdueHead(Date now);

private:
    struct Item {
        QString text;    // the deltas joined, or the final transcript once it came
        QString emitted; // the part of text already handed out
        bool done = false;
    };

    // A set of ids that forgets its oldest entry, one at a time, beyond its limit.
    class RecentIds {
    public:
        explicit RecentIds(qsizetype limit) : limit_(limit) {}
        [[nodiscard]] bool contains(const QString& id) const { return ids_.contains(id); }
        void insert(const QString& id);

    private:
        qsizetype limit_;
        QSet<QString> ids_;
        std::deque<QString> age_; // oldest first
    };

    void addItem(const QString& id);
    [[nodiscard]] std::vector<Output> handOut(Date now);

    std::vector<QString> order_; // unfinished items in spoken order; the first is the head
    QHash<QString, Item> items_;
    RecentIds completed_{completedLimit};
    RecentIds seen_{seenLimit};
    std::optional<QString> headId_; // the head when headSince_ was taken
    Date headSince_;
};

template <> struct EnumRaw<TranscriptionTurnReader::Output::Kind> {
    static constexpr std::array raw{"text", "revised", "ended"};
};

} // namespace aurelin
