#pragma once

#include "base/clock.h"
#include "views/answers/answer_band_chrome_rules.h"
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

class QLabel;
class QMenu;
class QPropertyAnimation;
class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;

namespace aurelin {

class BandBorder;
class BandButton;
class BandDot;
class BandFrame;
class BandGrip;
class BandVeil;
class ClampedText;
class ResizeLip;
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

    // The window's stored placement: above or below the captions and the share of the pane.
    // Only the grip writes onTop and only the resize lip writes bandShare.
    struct Placement {
        std::function<bool()> onTop;
        std::function<void(bool)> setOnTop;
        std::function<double()> bandShare;
        std::function<void(double)> setBandShare;
    };

    AnswerBand(TranslatorViewModel& viewModel, PinnedRound focusedRoundID, const QUuid& scrollRequest,
               double textScale, double paneHeight, double workAreaWidth, Clock& clock, QWidget* parent = nullptr);
    ~AnswerBand() override;

    // Without a placement the band stands below the captions at half the pane.
    void setPlacement(Placement placement);
    // The owner changed onTop or bandShare.
    void placementChanged();

    void setScrollRequest(const QUuid& request);
    void setTextScale(double textScale);
    void setPaneHeight(double paneHeight);
    [[nodiscard]] bool onTop() const;
    [[nodiscard]] double bandShare() const;
    // The grip drag's vertical translation, 0 at rest.
    [[nodiscard]] double moveOffset() const { return moveOffset_; }
    // The band's height when the running resize drag began.
    [[nodiscard]] std::optional<double> dragBaseHeight() const { return dragBaseHeight_; }
    // The framed band's height as drawn, none when natural.
    [[nodiscard]] std::optional<double> drawnHeight() const;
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
    [[nodiscard]] BandFrame& frame() const { return *frame_; }
    [[nodiscard]] QWidget& headerRow() const { return *header_; }
    [[nodiscard]] BandGrip& grip() const { return *grip_; }
    [[nodiscard]] ResizeLip& resizeLip() const { return *lip_; }
    [[nodiscard]] QWidget& errorLine() const { return *errorLine_; }
    [[nodiscard]] BandButton& languageSwitch() const { return *switch_; }
    // Eases the rounds area in after a change of the question being answered (drawing only).
    [[nodiscard]] QVariantAnimation& pendingChange() const { return *pendingChange_; }
    // The reply-language menu while it is open.
    [[nodiscard]] QMenu* languageMenu() const { return languageMenu_; }
    // Opens the reply-language menu under the switch (a click does the same).
    void openLanguageMenu();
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
        QByteArray signature;                    // what its layout was built for
        std::vector<ResponseSuggestion> answers; // a round's answers as drawn
        QPointer<QWidget> widget;
    };
    // Brings a kept round up to its answers in place.
    using Follow = std::function<void(QWidget& widget, const std::vector<ResponseSuggestion>& drawn)>;

    void scheduleRefresh();
    void refresh();
    void placeWidgets(const std::vector<QWidget*>& widgets);
    void applyReadings();
    void followWait();
    // The widget kept under key when it was built for signature, else a new one. A kept round
    // whose answers changed is followed in place when it can be, else built anew.
    [[nodiscard]] QWidget* reuseOrBuild(std::map<QString, Cached>& kept, const QString& key,
                                        const QByteArray& signature, const std::function<QWidget*()>& build,
                                        const std::vector<ResponseSuggestion>& answers = {},
                                        const Follow& follow = {});
    // What a round's layout depends on beside its answers: a change of it builds the round anew.
    [[nodiscard]] QByteArray roundLayout(bool current, bool allowsActions) const;

    // answer_band_rounds.cpp
    [[nodiscard]] QWidget* currentRound(const std::vector<ResponseSuggestion>& answers, bool allowsActions);
    [[nodiscard]] QWidget* pendingRound(const PendingQuestion& pending);
    [[nodiscard]] QWidget* questionRow(const std::optional<QString>& text, const std::optional<QString>& translation,
                                       bool isMine);

    // Brings a shown current round up to its answers: a new answer adds its rows, a changed one
    // updates them, and everything else stays as it is.
    void followAnswers(QWidget& round, const std::vector<ResponseSuggestion>& drawn,
                       const std::vector<ResponseSuggestion>& answers, bool allowsActions);
    // The side column or the key points line of a round for its new last answer.
    void followKeyPoints(QWidget& round, const ResponseSuggestion& last, bool allowsActions);

    // answer_band_rows.cpp
    [[nodiscard]] QWidget* answerColumn(const std::vector<ResponseSuggestion>& answers, bool showsProgress);
    // The column's rows for answers, kept by answer id, before its progress row.
    void followColumn(QWidget& column, const std::vector<ResponseSuggestion>& answers);
    // The rows of one answer: held (a superseded quick draft) or drawn by its entry; hidden
    // while the answer has no replies.
    [[nodiscard]] AnswerRowsBox* answerRows(const ResponseSuggestion& answer,
                                            const AnswerBandRules::ColumnEntry& entry, bool inMargin,
                                            QWidget* parent);
    void fillAnswerRows(AnswerRowsBox& box, const ResponseSuggestion& answer,
                        const AnswerBandRules::ColumnEntry& entry);
    [[nodiscard]] ReplyLine::Look replyLook(const SuggestedReply& reply, const ResponseSuggestion& answer,
                                            bool isLatest, double size) const;
    // The margin label of a slot made by slot(), changed in place.
    static void relabel(QWidget& slotWidget, const std::optional<QString>& label,
                        const std::optional<TextTint>& tint, double labelInset, bool inMargin);
    [[nodiscard]] QWidget* sideColumn(const ResponseSuggestion* answer, bool allowsExpansion);
    [[nodiscard]] QWidget* narrowRound(const std::vector<ResponseSuggestion>& answers, const ResponseSuggestion* last,
                                       bool allowsActions);
    // The narrow round's key points of its last answer in one line; none without key points.
    [[nodiscard]] QWidget* keyPointsRow(const ResponseSuggestion* last) const;
    [[nodiscard]] CaptionMenus::Items replyMenu(const SuggestedReply& reply, const ResponseSuggestion& answer) const;
    // Shows or hides the parts of a current round that follow whether a request runs, is
    // awaited or left follow-ups to offer: its progress row, follow-ups and placeholder.
    void followRequestStates(QWidget& round, const std::vector<ResponseSuggestion>& answers,
                             bool allowsActions) const;

    // answer_band_history.cpp
    [[nodiscard]] QWidget* historyHeading(int count, bool reviewing) const;
    [[nodiscard]] QWidget* roundRule() const;
    [[nodiscard]] QWidget* historyRow(const std::vector<ResponseSuggestion>& answers, std::function<void()> onFocus);

    [[nodiscard]] QWidget* progressIndicator(QWidget* parent) const;

    // answer_band_chrome.cpp
    void buildChrome();
    void refreshChrome();
    [[nodiscard]] QWidget* buildHeader();
    [[nodiscard]] QWidget* buildErrorLine();
    void placeFrame();
    void animatePendingChange();
    void moveBy(double dy);
    void endMove(double dy);
    void resizeBy(double dy);
    [[nodiscard]] BandButton* bandButton(const QString& title, const QString& name, std::function<void()> action);
    void ask(AnswerBandChromeRules::Button button);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

private:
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

    Placement placement_;
    double moveOffset_ = 0;
    std::optional<double> dragBaseHeight_;
    QVariantAnimation* moveBack_ = nullptr;
    BandFrame* frame_ = nullptr;
    BandBorder* border_ = nullptr;
    BandVeil* veil_ = nullptr;
    QVariantAnimation* pendingChange_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* hairline_ = nullptr;
    QWidget* errorLine_ = nullptr;
    ClampedText* errorText_ = nullptr;
    ResizeLip* lip_ = nullptr;
    BandGrip* grip_ = nullptr;
    BandDot* liveDot_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* busy_ = nullptr;
    ClampedText* hint_ = nullptr;
    QLabel* count_ = nullptr;
    BandButton* try_ = nullptr;
    BandButton* switch_ = nullptr;
    BandButton* latest_ = nullptr;
    BandButton* another_ = nullptr;
    BandButton* copy_ = nullptr;
    QPointer<QMenu> languageMenu_;
    std::optional<QString> copyText_;
};

} // namespace aurelin
