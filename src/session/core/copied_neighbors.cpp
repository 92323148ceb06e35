#include "session/core/copied_neighbors.h"

#include "base/text.h"
#include "records/text_similarity.h"

#include <algorithm>
#include <vector>

namespace aurelin {
namespace {

constexpr qsizetype minimumCopiedLength = 6;
constexpr double minimumScore = 0.5;
constexpr double minimumGain = 0.15;

// The letters and numbers of a text, one entry per character (compared in NFC so that two
// spellings of one character match), with where each lies in the text.
struct Words {
    std::vector<QString> characters;
    std::vector<qsizetype> starts; // code-unit offset of each character
    std::vector<qsizetype> ends;

    [[nodiscard]] qsizetype size() const { return qsizetype(characters.size()); }
    [[nodiscard]] QString joined() const
    {
        QString out;
        for (const QString& c : characters) {
            out += c;
        }
        return out;
    }
};

Words words(QStringView s)
{
    Words out;
    const std::vector<qsizetype> cuts = text::boundaries(s);
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        const QStringView character = s.sliced(cuts[i], cuts[i + 1] - cuts[i]);
        if (text::isLetter(character) || text::isNumber(character)) {
            out.characters.push_back(text::nfc(character));
            out.starts.push_back(cuts[i]);
            out.ends.push_back(cuts[i + 1]);
        }
    }
    return out;
}

bool startsWith(const std::vector<QString>& s, const std::vector<QString>& part)
{
    return part.size() <= s.size() && std::equal(part.begin(), part.end(), s.begin());
}

bool endsWith(const std::vector<QString>& s, const std::vector<QString>& part)
{
    return part.size() <= s.size() && std::equal(part.rbegin(), part.rend(), s.rbegin());
}

bool contains(const std::vector<QString>& s, const std::vector<QString>& part)
{
    return std::search(s.begin(), s.end(), part.begin(), part.end()) != s.end();
}

bool isTrimmed(char32_t scalar)
{
    static constexpr char32_t marks[] = {U'、', U'，', U',', U'。', U'．', U'.', U'!', U'！', U'？', U'?'};
    return text::isWhitespaceOrNewline(scalar) || std::ranges::find(marks, scalar) != std::end(marks);
}

// Drops scalars of the trim set from both ends.
QString trimmedOfMarks(QStringView s)
{
    const std::vector<char32_t> scalars = text::scalars(s);
    auto first = std::ranges::find_if_not(scalars, isTrimmed);
    auto last = scalars.end();
    while (last != first && isTrimmed(*(last - 1))) {
        --last;
    }
    return QString::fromUcs4(scalars.data() + (first - scalars.begin()), last - first);
}

bool isSentenceEnd(QStringView character)
{
    static constexpr QStringView marks[] = {u".", u"。", u"．", u"!", u"！", u"?", u"？"};
    return std::ranges::find(marks, character) != std::end(marks);
}

} // namespace

QString CopiedNeighbors::removingCopiedNeighbors(const QString& correction, QStringView original,
                                                 const QStringList& neighbors)
{
    const Words originalForm = words(original);
    const QString originalText = originalForm.joined();
    const QStringView originalEnd = text::lastCharacter(original);
    QString result = correction;
    for (const QString& neighbor : neighbors) {
        const Words current = words(result);
        const Words copied = words(neighbor);
        if (copied.size() < minimumCopiedLength || contains(originalForm.characters, copied.characters)) {
            continue;
        }
        QString candidate;
        // A correction that both starts and ends with the neighbour's wording loses its end.
        if (endsWith(current.characters, copied.characters)) {
            candidate = result.first(current.starts[size_t(current.size() - copied.size())]);
        } else if (startsWith(current.characters, copied.characters)) {
            candidate = result.sliced(current.ends[size_t(copied.size() - 1)]);
        } else {
            continue;
        }
        candidate = trimmedOfMarks(candidate);
        if (isSentenceEnd(originalEnd)) {
            candidate += originalEnd;
        }
        const double newScore = TextSimilarity::editSimilarity(words(candidate).joined(), originalText);
        const double oldScore = TextSimilarity::editSimilarity(current.joined(), originalText);
        if (newScore >= minimumScore && newScore - oldScore >= minimumGain) {
            result = candidate;
        }
    }
    return result;
}

} // namespace aurelin
