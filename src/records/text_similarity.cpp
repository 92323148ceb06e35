#include "records/text_similarity.h"

#include "base/text.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace aurelin {
namespace {

bool keeps(char32_t scalar)
{
    const auto c = UChar32(scalar);
    constexpr auto letterMarkNumber = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    return (U_GET_GC_MASK(c) & letterMarkNumber) != 0 || u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC)
        || (scalar >= 0x3040 && scalar <= 0x30FF);
}

} // namespace

std::vector<QString> TextSimilarity::filteredCharacters(QStringView text)
{
    QString kept;
    kept.reserve(text.size());
    for (const char32_t scalar : text::scalars(text)) {
        if (keeps(scalar)) {
            kept.append(QString::fromUcs4(&scalar, 1));
        }
    }
    // Canonically equal characters must compare equal as pairs and in the edit distance.
    return text::graphemes(text::nfc(kept));
}

QSet<QString> TextSimilarity::bigrams(QStringView text)
{
    const std::vector<QString> characters = filteredCharacters(text);
    QSet<QString> pairs;
    for (size_t i = 1; i < characters.size(); ++i) {
        pairs.insert(characters[i - 1] + characters[i]);
    }
    return pairs;
}

double TextSimilarity::containment(QStringView a, QStringView b)
{
    const QSet<QString> left = bigrams(a);
    const QSet<QString> right = bigrams(b);
    if (left.isEmpty() || right.isEmpty()) {
        return 0;
    }
    const qsizetype shared = QSet<QString>(left).intersect(right).size();
    return double(shared) / double(std::min(left.size(), right.size()));
}

double TextSimilarity::editSimilarity(QStringView a, QStringView b)
{
    const std::vector<QString> left = filteredCharacters(a);
    const std::vector<QString> right = filteredCharacters(b);
    const size_t longer = std::max(left.size(), right.size());
    if (longer == 0) {
        return 1;
    }
    return 1.0 - double(levenshtein(left, right)) / double(longer);
}

qsizetype TextSimilarity::levenshtein(const std::vector<QString>& a, const std::vector<QString>& b)
{
    if (a.empty()) {
        return qsizetype(b.size());
    }
    if (b.empty()) {
        return qsizetype(a.size());
    }
    std::vector<qsizetype> previous(b.size() + 1);
    std::vector<qsizetype> current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        previous[j] = qsizetype(j);
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = qsizetype(i);
        for (size_t j = 1; j <= b.size(); ++j) {
            const qsizetype substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

} // namespace aurelin
