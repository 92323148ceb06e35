#pragma once

#include "records/enumerations.h"
#include "transcript/sentence.h"
#include "transcript/snapshot_list.h"
#include "transcript/transcript_ids.h"

#include <QString>

#include <optional>
#include <vector>

namespace aurelin {

// Maps a better transcription of some speech onto the sentences already built from the text
// first heard for it, aligning the two texts character by character with white space left
// out. Changes nothing itself; callers file each revision as a source revision.
class TranscriptionFinalReconciler {
public:
    TranscriptionFinalReconciler() = delete;

    // One sentence's new source text.
    struct Revision {
        SentenceID id;
        QString text;

        friend bool operator==(const Revision& a, const Revision& b);
    };

    // The longest text, in characters without white space, that is aligned: the alignment
    // table grows with the product of both lengths.
    static constexpr qsizetype maximumCharacters = 1024;

    // The revisions of the channel's last sentences, whose texts end with `previous`, that make
    // them read `final`; an empty list when nothing changes. Nothing when the texts cannot be
    // aligned safely. With `preserveOmitted`, a sentence keeps its text when the final text keeps
    // too little of it, and nothing is revised when the two texts are too far apart.
    [[nodiscard]] static std::optional<std::vector<Revision>> revisions(const QString& previous, const QString& final,
                                                                        const std::vector<Sentence>& sentences,
                                                                        CaptureChannel channel, bool preserveOmitted);
    // The same over a snapshot's sentences, read in place.
    [[nodiscard]] static std::optional<std::vector<Revision>> revisions(const QString& previous, const QString& final,
                                                                        const SnapshotList<Sentence>& sentences,
                                                                        CaptureChannel channel, bool preserveOmitted);
};

} // namespace aurelin
