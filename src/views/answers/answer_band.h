#pragma once

#include "base/clock.h"
#include "views/answers/answer_band_rules.h"
#include "views/answers/answer_band_widgets.h"
#include "views/answers/pending_question_wait.h"
#include "views/design/text_tint.h"

#include <QHash>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QPropertyAnimation;
class QScrollArea;
class QVBoxLayout;

namespace aurelin {

class TranslatorViewModel;

// Assist mode's answers grouped by the question they answer: the current round (or the
// question being answered), then the earlier rounds, any of which can be pinned for reading.
// Everything comes from the view model; the band writes only the pinned round and its own view
// state. Widgets are kept by identity (rounds, answers and replies by id), so an update
// rebuilds only what changed and a selection or an open menu elsewhere survives it.
class AnswerBand : public SkinnedWidget {
    Q_OBJECT

public:
    using Round = AnswerBandRules::Round;

    // The window's pinned round, read and written through the owner.
    struct PinnedRound {
        std::function<std::optional<QUuid>()> get;
        std::function<void(const std::optional<QUuid>&)> set;
    };

    AnswerBand(TranslatorViewModel& viewModel, PinnedRound focusedRoundID, const QUuid& scrollRequest,
               double textScale, double paneHeight, double workAreaWidth, Clock& clock, QWidget* parent = nullptr);
    ~AnswerBand() override;

    void setScrollRequest(const QUuid& request);
    void setTextScale(double textScale);
    void setPaneHeight(double paneHeight);
    void setWorkAreaWidth(double workAreaWidth);
    // The owner changed the pinned round (the band's own pin buttons say so themselves).
    void focusedRoundIDChanged();

    [[nodiscard]] double textScale() const { return textScale_; }
    [[nodiscard]] double paneHeight() const { return paneHeight_; }
    [[nodiscard]] double workAreaWidth() const { return workAreaWidth_; }
    [[nodiscard]] const QUuid& scrollRequest() const { return scrollRequest_; }
    [[nodiscard]] std::optional<int> shownPending() const { return shownPending_; }
    // The values of the latest update.
    [[nodiscard]] const std::vector<Round>& rounds() const { return rounds_; }
    [[nodiscard]] const AnswerBandRules::Body& body() const { return body_; }
    [[nodiscard]] const AnswerBandRules::Exchanges& exchanges() const { return exchanges_; }

    // The parts as drawn, for the window and for checks.
    [[nodiscard]] QScrollArea& roundsArea() const { return *area_; }
    [[nodiscard]] QWidget* topRound() const;
    [[nodiscard]] QWidget* historyHeadingWidget() const;
    [[nodiscard]] std::vector<QWidget*> historyRows() const;
    [[nodiscard]] ReplyLine* replyLine(const QUuid& replyID) const;
    // Brings the rounds area to its top anchor (eased; the position is set at once).
    void scrollToTop();

    // The band's shared helpers.
    // The margin label: 9.5 medium, in the tint or tertiary, one line shrinking to 80 % before
    // it is cut.
    [[nodiscard]] static QWidget* eyebrow(const QString& text, const std::optional<TextTint>& tint = std::nullopt);
    // The label in a 52-wide column at its trailing edge, pushed down by the inset, then the
    // content, 10 apart, top-aligned.
    [[nodiscard]] static QWidget* labelled(const std::optional<QString>& label, const std::optional<TextTint>& tint,
                                           double labelInset, QWidget* content);
    // labelled in the margin; otherwise the label, when given, 2 above the content.
    [[nodiscard]] static QWidget* slot(const std::optional<QString>& label, const std::optional<TextTint>& tint,
                                       double labelInset, bool inMargin, QWidget* content);

private:
    struct Cached {
        QByteArray signature;
        QPointer<QWidget> widget;
    };

    void scheduleRefresh();
    void refresh();
    void placeWidgets(const std::vector<QWidget*>& widgets);
    void applyReadings();
    void followWait();
    [[nodiscard]] QWidget* reuseOrBuild(std::map<QString, Cached>& kept, const QString& key,
                                        const QByteArray& signature, const std::function<QWidget*()>& build);
    [[nodiscard]] QByteArray roundSignature(const std::vector<ResponseSuggestion>& answers, bool current,
                                            bool allowsActions) const;

    // answer_band_rounds.cpp
    [[nodiscard]] QWidget* currentRound(const std::vector<ResponseSuggestion>& answers, bool allowsActions);
    [[nodiscard]] QWidget* pendingRound(const PendingQuestion& pending);
    [[nodiscard]] QWidget* questionRow(const std::optional<QString>& text, const std::optional<QString>& translation,
                                       bool isMine);

    // answer_band_rows.cpp
    [[nodiscard]] QWidget* answerColumn(const std::vector<ResponseSuggestion>& answers, bool showsProgress);
    [[nodiscard]] QWidget* heldRow(const ResponseSuggestion& answer);
    [[nodiscard]] QWidget* answerRows(const ResponseSuggestion& answer, bool isLatest, bool showsKind, bool inMargin);
    [[nodiscard]] ReplyLine* replyLine(const SuggestedReply& reply, const ResponseSuggestion& answer, bool isLatest,
                                       double size);
    [[nodiscard]] QWidget* sideColumn(const ResponseSuggestion* answer, bool allowsExpansion);
    [[nodiscard]] QWidget* narrowRound(const std::vector<ResponseSuggestion>& answers, const ResponseSuggestion* last,
                                       bool allowsActions);
    [[nodiscard]] CaptionMenus::Items replyMenu(const SuggestedReply& reply, const ResponseSuggestion& answer) const;

    // answer_band_history.cpp
    [[nodiscard]] QWidget* historyHeading(int count, bool reviewing) const;
    [[nodiscard]] QWidget* roundRule() const;
    [[nodiscard]] QWidget* historyRow(const std::vector<ResponseSuggestion>& answers, std::function<void()> onFocus);

    [[nodiscard]] QWidget* progressIndicator(QWidget* parent) const;

    TranslatorViewModel& viewModel_;
    PinnedRound focusedRoundID_;
    QUuid scrollRequest_;
    double textScale_;
    double paneHeight_;
    double workAreaWidth_;
    Clock& clock_;

    std::optional<int> shownPending_;
    PendingQuestionWait wait_;

    std::vector<Round> rounds_;
    AnswerBandRules::Body body_;
    AnswerBandRules::Exchanges exchanges_;
    bool refreshQueued_ = false;
    bool hiddenByBand_ = false;

    QScrollArea* area_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QWidget* topAnchor_ = nullptr;
    std::map<QString, Cached> cached_;
    std::vector<QPointer<QWidget>> rules_;
    QHash<QUuid, QPointer<ReplyLine>> replyLines_;
    QPointer<QWidget> top_;
    QPointer<QWidget> heading_;
    std::vector<QPointer<QWidget>> historyRows_;
    QPropertyAnimation* scroll_ = nullptr;
};

} // namespace aurelin
