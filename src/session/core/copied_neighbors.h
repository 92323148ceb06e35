#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace aurelin {

// The context-repair model at times copies the start or the end of a neighbouring sentence into
// its correction. Cuts such a copied block off the correction, one neighbour at a time, and keeps
// a cut only when the shorter text is clearly closer to the sentence as recognised. Pure.
class CopiedNeighbors {
public:
    CopiedNeighbors() = delete;

    // Matching runs on the letters and numbers of the texts, decided per character; neighbours
    // of fewer than 6 such characters, or whose wording the recognised sentence itself holds, are left alone.
    [[nodiscard]] static QString removingCopiedNeighbors(const QString& correction, QStringView original,
                                                         const QStringList& neighbors);
};

} // namespace aurelin
