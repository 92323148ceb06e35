#include "revalidation/scoring/revalidation_accuracy.h"

#include "base/text.h"

#include <QHash>

#include <utility>
#include <vector>

namespace aurelin {
namespace {

constexpr qint64 maximumCharacters = 30'000;
constexpr qint64 maximumPairs = 30'000'000;

// The text without white space, punctuation and symbols, in compatibility form and lower case.
QString normalized(const QString& text)
{
    const QString folded = text::lowercased(text::nfkc(text));
    QString kept;
    kept.reserve(folded.size());
    text::forEachGrapheme(folded, [&](QStringView character) {
        if (text::hasLetterMarkOrNumber(character)) {
            kept += character;
        }
        return true;
    });
    return kept;
}

// Each character of text as a number, equal numbers for equal characters, so the distance
// compares integers. Dropping characters can join what is left (a mark after a dropped space
// now follows a letter), so the kept text is split into characters again here.
std::vector<int> characterCodes(const QString& text, QHash<QString, int>& codes)
{
    std::vector<int> result;
    result.reserve(size_t(text.size()));
    text::forEachGrapheme(text, [&](QStringView character) {
        const QString key = character.toString();
        auto known = codes.constFind(key);
        if (known == codes.constEnd()) {
            known = codes.insert(key, int(codes.size()));
        }
        result.push_back(*known);
        return true;
    });
    return result;
}

// Levenshtein with unit costs over two rows of reference.size() + 1 counts.
qint64 editDistance(const std::vector<int>& candidate, const std::vector<int>& reference)
{
    const size_t n = reference.size();
    std::vector<int> previousRow(n + 1);
    std::vector<int> currentRow(n + 1);
    for (size_t j = 0; j <= n; ++j) {
        previousRow[j] = int(j);
    }
    const int* ref = reference.data();
    int* previous = previousRow.data();
    int* current = currentRow.data();
    for (size_t i = 1; i <= candidate.size(); ++i) {
        const int c = candidate[i - 1];
        current[0] = int(i);
        for (size_t j = 1; j <= n; ++j) {
            const int substitution = previous[j - 1] + (c == ref[j - 1] ? 0 : 1);
            const int deletion = previous[j] + 1;
            const int insertion = current[j - 1] + 1;
            const int fewer = substitution < deletion ? substitution : deletion;
            current[j] = fewer < insertion ? fewer : insertion;
        }
        std::swap(previous, current);
    }
    return previous[n];
}

} // namespace

std::optional<double> RevalidationAccuracy::characterErrorRate(const QString& candidate, const QString& reference)
{
    QHash<QString, int> codes;
    const std::vector<int> referenceCodes = characterCodes(normalized(reference), codes);
    const std::vector<int> candidateCodes = characterCodes(normalized(candidate), codes);
    const auto n = qint64(referenceCodes.size());
    const auto m = qint64(candidateCodes.size());
    if (n == 0 || n > maximumCharacters || m > maximumCharacters || m * n > maximumPairs) {
        return std::nullopt;
    }
    return double(editDistance(candidateCodes, referenceCodes)) / double(n);
}

} // namespace aurelin
