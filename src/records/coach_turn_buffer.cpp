/*
 * Gathers the non-blank sentences of one turn together with its first and latest time, joins them
 * into one text and compares two such buffers.
 */
#include "records/coach_turn_buffer.h"

#include "base/text.h"

#include <algorithm>

namespace aurelin {

void CoachTurnBuffer::append(QStringView sentence, Date at)
{
    QString clean = text::trimmed(sentence);
    if (clean.isEmpty()) {
        return;
    }
    // Only the first kept sentence sets the start: sentences at 10 s and 14 s leave a start of 10
    // and a latest time of 14.
    if (!startedAt) {
        startedAt = at;
    }
    lastAppendedAt = at;
    sentences.push_back(std::move(clean));
}

std::optional<QString> CoachTurnBuffer::text() const
{
    QString joined;
    for (const QString& sentence : sentences) {
        if (&sentence != &sentences.front()) {
            joined += QLatin1Char(' ');
        }
        joined += sentence;
    }
    joined = text::trimmed(joined);
    if (joined.isEmpty()) {
        return std::nullopt;
    }
    return joined;
}

bool operator==(const CoachTurnBuffer& a, const CoachTurnBuffer& b)
{
    // The sentences must also agree in number and order.
    return a.startedAt == b.startedAt && a.lastAppendedAt == b.lastAppendedAt
        && std::ranges::equal(a.sentences, b.sentences,
                              [](const QString& x, const QString& y) { return text::canonicallyEqual(x, y); });
}

} // namespace aurelin
