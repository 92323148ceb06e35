#pragma once

#include <QSet>
#include <QString>
#include <QStringView>

#include <vector>

namespace aurelin {

// How alike two texts are, ignoring spaces, punctuation and symbols: the overlap of their
// character pairs and their edit similarity. Pure; keeps no state.
class TextSimilarity {
public:
    TextSimilarity() = delete;

    // The characters made of the letters, marks and digits of the text (ideographs and the
    // whole kana blocks included, so ・ and ー stay); letter case is kept.
    [[nodiscard]] static std::vector<QString> filteredCharacters(QStringView text);
    // Every pair of neighbouring filtered characters, each pair once.
    [[nodiscard]] static QSet<QString> bigrams(QStringView text);
    // Shared pairs over the smaller pair set; 0 when either text has no pair.
    [[nodiscard]] static double containment(QStringView a, QStringView b);
    // 1 minus the edit distance of the filtered characters over the longer length; 1 when
    // both are empty.
    [[nodiscard]] static double editSimilarity(QStringView a, QStringView b);

private:
    [[nodiscard]] static qsizetype levenshtein(const std::vector<QString>& a, const std::vector<QString>& b);
};

} // namespace aurelin
