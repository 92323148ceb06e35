#include "records/speech_echo.h"

#include "records/text_similarity.h"

#include <algorithm>
#include <cmath>

namespace aurelin {
namespace {

constexpr qsizetype recentLimit = 12;
constexpr qsizetype minimumPairs = 3;

} // namespace

QStringList SpeechEcho::recentReplies(const std::vector<ResponseSuggestion>& in, Date now, double within)
{
    const bool unbounded = std::isinf(within) && within > 0;
    const size_t first = in.size() > size_t(recentLimit) ? in.size() - size_t(recentLimit) : 0;
    QStringList texts;
    for (size_t i = first; i < in.size(); ++i) {
        const double age = now.secondsSince(in[i].createdAt);
        const bool kept = (age >= 0 && age <= within) || (age < 0 && unbounded);
        if (!kept) {
            continue;
        }
        for (const SuggestedReply& reply : in[i].replies) {
            texts.append(reply.text);
        }
    }
    return texts.size() > recentLimit ? texts.mid(texts.size() - recentLimit) : texts;
}

bool SpeechEcho::isRecentEcho(QStringView line, const std::vector<ResponseSuggestion>& in, Date now)
{
    const QSet<QString> heard = TextSimilarity::bigrams(line);
    if (heard.size() < minimumPairs) {
        return false;
    }
    for (const QString& reply : recentReplies(in, now, echoWindow)) {
        const QSet<QString> suggested = TextSimilarity::bigrams(reply);
        if (suggested.size() < minimumPairs) {
            continue;
        }
        const auto shared = double(QSet<QString>(heard).intersect(suggested).size());
        if (shared / double(std::min(heard.size(), suggested.size())) >= 0.5
            && shared / double(suggested.size()) >= 0.4) {
            return true;
        }
    }
    return false;
}

} // namespace aurelin
