/*
 * Spreads a final text over the sentences built from an earlier one. Both texts are reduced to
 * characters without white space, the channel's last sentences are gathered until they cover the
 * earlier text, and an edit distance alignment tells which stretch of the final text falls to
 * which sentence. Both public overloads run the same template. A result of nullopt means the texts
 * were not matched up, while an empty list means that no sentence gets a new text.
 */
#include "transcript/transcription_final_reconciler.h"

#include "base/text.h"

#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace aurelin {
namespace {

// A final text keeping less than 35 percent of a sentence's letters and numbers does not
// replace it.
constexpr qsizetype keptPercent = 35;
constexpr QStringView sentenceEndings = u"。.!！?？";

// The characters of a text that are not white space, in the canonical form they are compared
// in, each with its position among all the text's characters.
struct Compact {
    // The two lists run in parallel. For "a b" the characters are a and b and the positions 0 and
    // 2.
    std::vector<QString> characters;
    std::vector<qsizetype> positions;

    [[nodiscard]] qsizetype size() const { return qsizetype(characters.size()); }
};

Compact compact(const std::vector<QString>& characters)
{
    Compact result;
    for (qsizetype i = 0; i < qsizetype(characters.size()); ++i) {
        const QString& character = characters[size_t(i)];
        if (!text::isWhitespace(character)) {
            // Normalizing here lets the alignment and the tail match compare characters with plain
            // equality.
            result.characters.push_back(text::nfc(character));
            result.positions.push_back(i);
        }
    }
    return result;
}

Compact compact(const QString& text)
{
    return compact(text::graphemes(text));
}

qsizetype lettersAndNumbers(const QString& text)
{
    qsizetype count = 0;
    text::forEachGrapheme(text, [&](QStringView character) {
        if (text::isLetter(character) || text::isNumber(character)) {
            ++count;
        }
        return true;
    });
    return count;
}

// The edit distance table of p against f, one row after another.
class DistanceTable {
public:
    DistanceTable(const std::vector<QString>& p, const std::vector<QString>& f)
        : p_(p), f_(f), columns_(f.size() + 1), cells_((p.size() + 1) * columns_)
    {
        // Row 0 and column 0 are distances from an empty text: j insertions or i deletions.
        for (size_t j = 0; j < columns_; ++j) {
            cell(0, j) = std::uint16_t(j);
        }
        for (size_t i = 1; i <= p.size(); ++i) {
            cell(i, 0) = std::uint16_t(i);
            for (size_t j = 1; j < columns_; ++j) {
                // The cheapest of dropping P's character, inserting F's, or pairing the two, which
                // costs 1 unless they match. For P = ab and F = b the last cell is 1: a is dropped
                // and b is paired.
                cell(i, j) = std::min({std::uint16_t(at(i - 1, j) + 1), std::uint16_t(at(i, j - 1) + 1),
                                       std::uint16_t(at(i - 1, j - 1) + cost(i, j))});
            }
        }
    }

    [[nodiscard]] int at(size_t i, size_t j) const { return cells_[i * columns_ + j]; }
    // 0 when P[i-1] and F[j-1] are the same character.
    [[nodiscard]] int cost(size_t i, size_t j) const { return p_[i - 1] == f_[j - 1] ? 0 : 1; }

private:
    std::uint16_t& cell(size_t i, size_t j) { return cells_[i * columns_ + j]; }

    // References, not copies: both lists must outlive the table, since cost still reads them
    // during the walk back.
    const std::vector<QString>& p_;
    const std::vector<QString>& f_;
    // Declared before cells_ because the size of cells_ is computed from it during construction.
    size_t columns_;
    std::vector<std::uint16_t> cells_; // at most 2 × 1024, and 1025² cells
};

// For each boundary i of P (0 ... len P), the boundary of F it maps to, along one cheapest
// alignment walked back from the end.
std::vector<qsizetype> boundaryMap(const DistanceTable& d, size_t lengthP, size_t lengthF)
{
    std::vector<qsizetype> map(lengthP + 1, 0);
    size_t i = lengthP;
    size_t j = lengthF;
    while (i > 0) {
        // A row is written again each time j moves left, so the smallest j stands and inserted
        // characters go to the piece after the boundary. P = ab against F = axb gives 0, 1, 3: the
        // x belongs with b.
        map[i] = qsizetype(j);
        if (j > 0 && d.at(i, j) == d.at(i - 1, j - 1) + d.cost(i, j)) {
            --i;
            --j;
        } else if (d.at(i, j) == d.at(i - 1, j) + 1) {
            --i;
        } else {
            // Not reached with j at 0: in the first column each row is exactly 1 more than the row
            // above, so the branch before this one takes it.
            --j;
        }
    }
    // Characters inserted after P's last one would otherwise fall to nobody. For P = a and F = ab
    // the walk leaves 1 here, and this puts back 2.
    map[lengthP] = qsizetype(lengthF);
    return map;
}

// The part of a tail's first sentence that lies before `previous`, from its best text: what
// comes before the compact characters p, which its best text must end with.
std::optional<QString> headBefore(const Sentence& sentence, const std::vector<QString>& p)
{
    const QString best = sentence.bestText();
    const std::vector<QString> characters = text::graphemes(best);
    const Compact bestCompact = compact(characters);
    const auto overlap = qsizetype(p.size());
    // The caller matched the sentence's text, but the cut is made in its best text, which may read
    // differently. Without this match there is no known place to cut.
    if (bestCompact.size() < overlap
        || !std::equal(p.begin(), p.end(), bestCompact.characters.end() - std::ptrdiff_t(overlap))) {
        return std::nullopt;
    }
    if (overlap == 0) {
        return best;
    }
    // Cutting at the overlap's first character leaves the white space before it in the head: "ab
    // cd" with p = cd is cut at position 3 and gives "ab " with its space.
    const qsizetype overlapStart = bestCompact.positions[size_t(bestCompact.size() - overlap)];
    QString head;
    for (qsizetype i = 0; i < overlapStart; ++i) {
        head += characters[size_t(i)];
    }
    return head;
}

} // namespace

bool operator==(const TranscriptionFinalReconciler::Revision& a, const TranscriptionFinalReconciler::Revision& b)
{
    return a.id == b.id && text::canonicallyEqual(a.text, b.text);
}

namespace {

using Revision = TranscriptionFinalReconciler::Revision;

// The one body of both overloads: any list of sentences read by position.
template <class Sentences>
std::optional<std::vector<Revision>> revisionsOver(const QString& previous, const QString& final,
                                                   const Sentences& sentences, CaptureChannel channel,
                                                   bool preserveOmitted)
{
    constexpr qsizetype maximumCharacters = TranscriptionFinalReconciler::maximumCharacters;
    const std::vector<QString> p = compact(previous).characters;
    const std::vector<QString> a = text::graphemes(final);
    const Compact f = compact(a);
    // Both lengths are bounded before the table is built, as it needs a cell for every pair of
    // boundaries and counts in 16 bits.
    if (p.empty() || f.characters.empty() || qsizetype(p.size()) > maximumCharacters || f.size() > maximumCharacters) {
        return std::nullopt;
    }
    const auto lengthP = qsizetype(p.size());

    // The channel's last sentences, enough of them to hold `previous`.
    struct Taken {
        const Sentence* sentence;
        qsizetype length; // characters of its compact text
    };
    std::vector<Taken> tail;
    std::vector<QString> joined; // compact texts of the tail, last sentence first
    const auto rend = std::make_reverse_iterator(sentences.begin());
    // Walks from the newest sentence back and stops as soon as enough characters are held, so only
    // the oldest sentence taken can reach back beyond the earlier text.
    for (auto it = std::make_reverse_iterator(sentences.end()); it != rend && qsizetype(joined.size()) < lengthP; ++it) {
        if (it->channel != channel || it->isTranslationOnly()) {
            continue;
        }
        std::vector<QString> characters = compact(it->text).characters;
        tail.push_back({&*it, qsizetype(characters.size())});
        // Inserting in front keeps the characters in reading order although the sentences come
        // newest first.
        joined.insert(joined.begin(), characters.begin(), characters.end());
    }
    std::ranges::reverse(tail);
    if (qsizetype(joined.size()) < lengthP || !std::equal(p.begin(), p.end(), joined.end() - std::ptrdiff_t(lengthP))) {
        return std::nullopt;
    }
    // Characters of the oldest taken sentence that lie before the earlier text. Sentences abcd and
    // ef with an earlier text cdef give 6 - 4 = 2.
    const qsizetype overhang = qsizetype(joined.size()) - lengthP;

    const DistanceTable d(p, f.characters);
    const size_t lengthF = f.characters.size();
    // The limit is half the longer text, rounded down: for 10 and 8 characters a distance of 5 is
    // accepted and 6 is not.
    if (preserveOmitted && d.at(p.size(), lengthF) > int(std::max(p.size(), lengthF) / 2)) {
        return std::nullopt;
    }
    const std::vector<qsizetype> map = boundaryMap(d, p.size(), lengthF);
    // Where boundary j of F lies among the characters of `final`.
    const auto positionInFinal = [&](qsizetype j) {
        // The end boundary maps to the end of the whole text, so trailing white space goes to the
        // last sentence. White space between two pieces stays with the earlier one.
        return j == qsizetype(lengthF) ? qsizetype(a.size()) : f.positions[size_t(j)];
    };

    std::vector<Revision> result;
    // Places are counted from the start of the earlier text, so the first sentence may begin below
    // 0. In the example above abcd runs from -2 to 2, clamped to 0 to 2, and ef from 2 to 4.
    qsizetype start = -overhang;
    for (size_t k = 0; k < tail.size(); ++k) {
        const Sentence& sentence = *tail[k].sentence;
        const qsizetype end = start + tail[k].length;
        const qsizetype clampedStart = std::max<qsizetype>(start, 0);
        const qsizetype clampedEnd = std::max<qsizetype>(end, 0);
        // Moved on before the loop can skip a sentence, so one that keeps its text does not shift
        // those after it.
        start = end;

        QString revised;
        if (k == 0 && overhang > 0) {
            const std::vector<QString> overlap(p.begin() + std::ptrdiff_t(clampedStart),
                                               p.begin() + std::ptrdiff_t(clampedEnd));
            const auto head = headBefore(sentence, overlap);
            if (!head) {
                return std::nullopt;
            }
            revised = *head;
        }
        // One sentence's end boundary is the next one's start, so the pieces follow each other
        // without gap or overlap.
        const qsizetype from = positionInFinal(map[size_t(clampedStart)]);
        const qsizetype to = positionInFinal(map[size_t(clampedEnd)]);
        for (qsizetype i = from; i < to; ++i) {
            revised += a[size_t(i)];
        }

        if (preserveOmitted) {
            const qsizetype kept = lettersAndNumbers(revised);
            // The head counts as kept too. For a sentence of 20 letters, 7 kept give 700 against
            // 700 and the text is replaced; 6 give 700 against 600 and the sentence stays as it
            // is.
            if (kept == 0 || keptPercent * lettersAndNumbers(sentence.text) > 100 * kept) {
                continue;
            }
            const QStringView ending = text::lastCharacter(sentence.text);
            const QStringView last = text::lastCharacter(revised);
            // Puts back the closing mark that the final text left out: "Yes." with the new text
            // "Yeah" becomes "Yeah.", while "Yeah!" is left alone.
            if (ending.size() == 1 && sentenceEndings.contains(ending.front())
                && (text::isLetter(last) || text::isNumber(last))) {
                revised += ending;
            }
        }
        // One sentence left without text drops the whole answer, so callers do not get a list that
        // covers only part of the change.
        if (text::isBlank(revised)) {
            return std::nullopt;
        }
        // Compared with the best text, not the first one, so a change that is already in place is
        // not filed again.
        if (!text::canonicallyEqual(revised, sentence.bestText())) {
            result.push_back({sentence.id, std::move(revised)});
        }
    }
    return result;
}

} // namespace

std::optional<std::vector<Revision>> TranscriptionFinalReconciler::revisions(const QString& previous,
                                                                             const QString& final,
                                                                             const std::vector<Sentence>& sentences,
                                                                             CaptureChannel channel,
                                                                             bool preserveOmitted)
{
    return revisionsOver(previous, final, sentences, channel, preserveOmitted);
}

std::optional<std::vector<Revision>> TranscriptionFinalReconciler::revisions(const QString& previous,
                                                                             const QString& final,
                                                                             const SnapshotList<Sentence>& sentences,
                                                                             CaptureChannel channel,
                                                                             bool preserveOmitted)
{
    return revisionsOver(previous, final, sentences, channel, preserveOmitted);
}

} // namespace aurelin
