#pragma once

#include "base/date.h"
#include "records/enumerations.h"
#include "transcript/sentence.h"
#include "transcript/transcript_enums.h"
#include "transcript/transcript_ids.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace aurelin {

struct TranscriptSnapshot;

// Decides from a snapshot which sentences need a whole-sentence translation, a provisional
// translation or a source repair, and when. Pure: the same snapshot, configuration and time
// give the same answer; remembering what was handed out is the caller's business.
class TranslationRouter {
public:
    TranslationRouter() = delete;

    // The defaults are the configuration a new live session and the preview start with.
    struct Config {
        bool translates = true;
        Perspective perspective = Perspective::shared; // shared: the user's own Chinese goes into Japanese
        TargetLanguage target = TargetLanguage::simplifiedChinese;
        bool separatedChannels = false; // the microphone carries the user's own voice
        bool refineFinishedSentences = true;
        qint64 contextSentences = 3;             // preceding sentences sent along
        qint64 minimumCharacters = 2;            // for translation and repair requests
        qint64 minimumProvisionalCharacters = 8; // for an open sentence's provisional translation
        bool repairsSource = false;              // closed sentences are repaired; translation waits
        double repairGraceSeconds = 2.0;         // how long after its end a translation waits for the repair

        friend bool operator==(const Config&, const Config&) = default;
    };

    // One unit of translation or repair work; identified by sentenceID.
    struct Request {
        SentenceID sentenceID;
        QString text;
        QStringList context; // oldest first
        TranslationOrigin origin = TranslationOrigin::refined;
        CaptureChannel channel = CaptureChannel::system;

        friend bool operator==(const Request& a, const Request& b);
    };

    // Whole-sentence translations of closed sentences that are due at `now`, in snapshot order.
    [[nodiscard]] static std::vector<Request> pendingRequests(const TranscriptSnapshot& for_, const Config& config,
                                                              Date now);
    // The earliest moment after `now` at which a sentence held back for its repair becomes due.
    [[nodiscard]] static std::optional<Date> nextDeadline(const TranscriptSnapshot& for_, const Config& config,
                                                          Date now);
    // Provisional translations of open sentences.
    [[nodiscard]] static std::vector<Request> provisionalRequests(const TranscriptSnapshot& for_,
                                                                  const Config& config);
    // Source repairs of closed sentences that have none yet.
    [[nodiscard]] static std::vector<Request> repairRequests(const TranscriptSnapshot& for_, const Config& config);

    // One sentence at a time, for owners that keep track of which sentences to look at.
    // The origin of the whole-sentence translation a closed sentence needs, given its best
    // text; nothing when it needs none.
    [[nodiscard]] static std::optional<TranslationOrigin> pendingOrigin(const Sentence& sentence, const QString& best,
                                                                        const Config& config);
    // Whether that translation still waits for the sentence's repair at `now`.
    [[nodiscard]] static bool isHeldBack(const Sentence& sentence, TranslationOrigin origin, const Config& config,
                                         Date now);
    // Whether an open sentence is due a provisional translation (translations switched on).
    [[nodiscard]] static bool wantsProvisional(const Sentence& sentence, const Config& config);
    // Whether a closed sentence is due a source repair (repairs switched on).
    [[nodiscard]] static bool wantsRepair(const Sentence& sentence, const Config& config);
    // The last `count` texts of a context list, oldest first.
    [[nodiscard]] static QStringList lastContext(const QStringList& context, qint64 count);

    // The origin rule: reverseToJapanese for the user's own Chinese in shared perspective,
    // refined for other text not yet in the target language, otherwise nothing.
    [[nodiscard]] static std::optional<TranslationOrigin> origin(const Sentence& for_, const Config& config);
    // No standing translation, only a provisional one, or a source revised after it.
    [[nodiscard]] static bool needsTranslation(const Sentence& sentence);
    // Some revision of the sentence's own text (a contextual one does not count).
    [[nodiscard]] static bool hasRepair(const Sentence& sentence);
};

} // namespace aurelin
