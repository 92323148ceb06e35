#pragma once

#include "records/enumerations.h"
#include "records/reply_language.h"
#include "records/response_suggestion.h"
#include "records/suggestion_expansion.h"
#include "session/core/view_model_fields.h"

#include <QString>
#include <QUuid>

#include <cstddef>
#include <optional>
#include <vector>

namespace aurelin {

// What the answer band shows, worked out from the answer history and the view model's state.
// Pure functions: the band's widgets only draw what these return. Sizes are logical pixels.
class AnswerBandRules {
public:
    AnswerBandRules() = delete;

    // One question round: neighbouring answers that carry the same round number.
    struct Round {
        std::vector<ResponseSuggestion> answers; // never empty, in filing order

        // The first answer's id.
        [[nodiscard]] QUuid id() const { return answers.front().id; }
        friend bool operator==(const Round&, const Round&) = default;
    };

    struct Question {
        QString text;
        std::optional<QString> translation;
        friend bool operator==(const Question&, const Question&) = default;
    };

    // What the band's body decides on every update.
    struct Body {
        std::optional<std::size_t> focused;    // index of the pinned round, when it is present
        std::optional<PendingQuestion> pending; // the pending question shown
        bool fills = false;                     // rounds or a shown pending question
        bool visible = false;                   // drawn at all
        friend bool operator==(const Body&, const Body&) = default;
    };

    // The rounds area: which round stands at the top and which are listed below it.
    struct Exchanges {
        std::optional<std::size_t> current;
        bool allowsActions = false;
        std::vector<std::size_t> history; // newest first
        bool reviewing = false;           // a round is pinned
        friend bool operator==(const Exchanges&, const Exchanges&) = default;
    };

    struct RoundWidths {
        double inner = 0;
        double side = 0;
        bool wide = false;
    };

    // How one answer of a round's column is drawn.
    struct ColumnEntry {
        bool held = false; // a superseded quick draft
        bool isLatest = false;
        bool showsKind = false;
        friend bool operator==(const ColumnEntry&, const ColumnEntry&) = default;
    };

    struct Warning {
        QString text;
        QString symbol;
        friend bool operator==(const Warning&, const Warning&) = default;
    };

    // One reply of an answer's rows.
    struct ReplySlot {
        std::optional<QString> label;
        bool warningTint = false; // the quick draft's label
        double size = 0;          // of the reply line
        bool isLatest = false;    // full size, with the full gloss
        double labelInset = 0;
        friend bool operator==(const ReplySlot&, const ReplySlot&) = default;
    };

    // One entry of a reply line's context menu.
    struct MenuEntry {
        enum class Kind { copyLine, copyWithKeyPoints, divider, expansion };
        Kind kind = Kind::divider;
        QString text;
        std::optional<SuggestionExpansion> expansion;
        friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
    };

    // The boxed column beside a wide round.
    struct SideColumn {
        std::optional<QString> placeholder;
        bool followUps = false;
        bool keyPoints = false;
        friend bool operator==(const SideColumn&, const SideColumn&) = default;
    };

    // What a narrow round shows under its answer column.
    struct NarrowExtras {
        bool followUps = false;
        std::optional<QString> keyPointsLine;
        friend bool operator==(const NarrowExtras&, const NarrowExtras&) = default;
    };

    struct HistoryLayout {
        bool wide = false;
        double questionColumn = 0; // the pin button's column when wide
    };

    // The pending-question wait: what one run does.
    enum class WaitStep { clear, keep, waitThenShow, showNow };

    // --- rounds --------------------------------------------------------------------------------
    [[nodiscard]] static std::vector<Round> rounds(const std::vector<ResponseSuggestion>& history);
    // The first non-quick answer with a question, else the last answer with one.
    [[nodiscard]] static std::optional<Question> question(const std::vector<ResponseSuggestion>& answers);
    [[nodiscard]] static bool questionIsMine(const std::vector<ResponseSuggestion>& answers);
    // A question's translation is shown only under a question in the other language.
    [[nodiscard]] static bool showsQuestionTranslation(const QString& text, const std::optional<QString>& translation,
                                                       TargetLanguage reading);
    [[nodiscard]] static Body body(const std::vector<Round>& rounds, const std::optional<QUuid>& focusedRoundID,
                                   const std::optional<PendingQuestion>& pendingQuestion,
                                   std::optional<int> shownPending, AppMode mode);
    [[nodiscard]] static Exchanges exchanges(const std::vector<Round>& rounds, std::optional<std::size_t> focused,
                                             bool pendingShown);
    [[nodiscard]] static WaitStep waitStep(std::optional<int> pendingRound, std::optional<int> shownPending);

    // --- sizes ---------------------------------------------------------------------------------
    [[nodiscard]] static RoundWidths roundWidths(double workAreaWidth);
    // A reply line's size: the latest answer's first reply full size (wide or narrow), every
    // other one small; before textScale.
    [[nodiscard]] static double replySize(bool fullSize, bool wide);
    // Lines a 9.5-pixel margin label up with the first line of a reply of size s.
    [[nodiscard]] static double labelInset(double size, ReplyLanguage::Resolved language);
    // The same for a question row of size s (never in Japanese readings).
    [[nodiscard]] static double questionLabelInset(double size);

    // --- answer rows ---------------------------------------------------------------------------
    [[nodiscard]] static std::vector<ColumnEntry> answerColumn(const std::vector<ResponseSuggestion>& answers);
    // The progress row's text, when one shows.
    [[nodiscard]] static std::optional<QString> progressText(const std::vector<ResponseSuggestion>& answers,
                                                             bool showsProgress, bool isSuggesting, bool awaitsAnswer);
    [[nodiscard]] static std::optional<Warning> warning(const ResponseSuggestion& answer);
    // The replies shown of an answer's rows, with their labels and sizes; empty without replies.
    [[nodiscard]] static std::vector<ReplySlot> replySlots(const ResponseSuggestion& answer, bool isLatest,
                                                           bool showsKind, bool wide, double textScale);
    [[nodiscard]] static bool showsReplyGloss(const SuggestedReply& reply, ReplyLanguage::Resolved language,
                                              TargetLanguage reading);
    [[nodiscard]] static std::vector<SuggestionExpansion>
    expansionsForLine(const ResponseSuggestion& answer, const std::vector<ResponseSuggestion>& history,
                      bool isSuggesting, bool awaitsAnswer, const std::vector<SuggestionExpansion>& offered);
    [[nodiscard]] static std::vector<MenuEntry> replyMenu(const ResponseSuggestion& answer,
                                                          const std::vector<SuggestionExpansion>& expansions);
    [[nodiscard]] static SideColumn sideColumn(const ResponseSuggestion* answer, bool allowsExpansion,
                                               const std::vector<SuggestionExpansion>& offered);
    [[nodiscard]] static NarrowExtras narrowExtras(const ResponseSuggestion* last, bool allowsActions,
                                                   const std::vector<SuggestionExpansion>& offered);

    // --- earlier rounds ------------------------------------------------------------------------
    // Indices of the answers an earlier round shows: the non-quick ones, else all.
    [[nodiscard]] static std::vector<std::size_t> historyShown(const std::vector<ResponseSuggestion>& answers);
    [[nodiscard]] static bool historyShowsKind(std::size_t shownCount, const AnswerKind& kind);
    [[nodiscard]] static HistoryLayout historyLayout(double workAreaWidth);
    [[nodiscard]] static QString historyHeading(bool reviewing);
};

} // namespace aurelin
