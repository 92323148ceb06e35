/*
 * Shows rounds of suggested answers in one scrolling column: the pending question or the current
 * round on top, then a heading and the history rows. Changes in the view model, the text scale or
 * the width queue a refresh, and several of them before it runs end in one. refresh asks
 * AnswerBandRules what to show, then keeps or builds each widget by key and signature, discards
 * the leftovers and puts the rest in order. A current round that is kept is updated in place, so
 * what the user is doing in it is not lost.
 */
#include "views/answers/answer_band.h"

#include "session/core/translator_view_model.h"

#include <QDataStream>
#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace aurelin {

AnswerBand::AnswerBand(TranslatorViewModel& viewModel, PinnedRound focusedRoundID, const QUuid& scrollRequest,
                       double textScale, double paneHeight, double workAreaWidth, Clock& clock, QWidget* parent)
    : SkinnedWidget(parent)
    , viewModel_(viewModel)
    , focusedRoundID_(std::move(focusedRoundID))
    , scrollRequest_(scrollRequest)
    , textScale_(textScale)
    , paneHeight_(paneHeight)
    , workAreaWidth_(workAreaWidth)
    , clock_(clock)
    , wait_(
          clock_, [this] { return shownPending_; },
          [this](std::optional<int> round) {
              // refresh itself calls wait_.follow, so queueing only on a real change keeps the two
              // from setting each other off again and again.
              if (shownPending_ != round) {
                  shownPending_ = round;
                  scheduleRefresh();
              }
          })
{
    area_ = new QScrollArea(this);
    area_->setObjectName(QStringLiteral("rounds"));
    area_->setFrameShape(QFrame::NoFrame);
    area_->setWidgetResizable(true);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    contentLayout_ = new QVBoxLayout(content_);
    contentLayout_->setContentsMargins(0, 0, 0, 8);
    contentLayout_->setSpacing(0);
    // Stays first in the column through every refresh, whatever rounds come and go below it.
    topAnchor_ = new QWidget(content_);
    topAnchor_->setObjectName(QStringLiteral("answer-band-top"));
    topAnchor_->setFixedHeight(1);
    area_->setWidget(content_);
    area_->viewport()->setAutoFillBackground(false);
    buildChrome();

    scroll_ = new QPropertyAnimation(area_->verticalScrollBar(), "value", this);
    scroll_->setDuration(180);
    scroll_->setEasingCurve(QEasingCurve::OutCubic);

    using Field = TranslatorViewModel::Field;
    // The fields read here and those the pending question, the awaited answer and the offered
    // follow-ups are computed from.
    for (const Field field :
         {Field::suggestionHistory, Field::latestSuggestion, Field::latestSuggestionQuestion, Field::isSuggesting,
          Field::suggestionRound, Field::awaitingRound, Field::newestFiledRound, Field::draftingRound,
          Field::suggestionFurigana, Field::settings, Field::mode, Field::selectedRecordingID, Field::recordings,
          Field::isLiveInterpreting, Field::suggestionError, Field::replyLanguageInUse}) {
        // A field that refresh or the row builders read has to be in this list; otherwise a change
        // to it alone leaves the band out of date.
        viewModel_.observe(field, this, [this] { scheduleRefresh(); });
    }
    // Called directly and not queued, so the band has its content when the constructor returns.
    refresh();
}

AnswerBand::~AnswerBand() = default;

void AnswerBand::setScrollRequest(const QUuid& request)
{
    // The id works as a token: a new value asks for a scroll, and handing in the same one again
    // does not pull the reader back to the top.
    if (request == scrollRequest_) {
        return;
    }
    scrollRequest_ = request;
    scrollToTop();
}

void AnswerBand::setTextScale(double textScale)
{
    if (textScale != textScale_) {
        textScale_ = textScale;
        // The scale is part of the signatures of the rounds and history rows, so the refresh
        // builds them anew.
        scheduleRefresh();
    }
}

void AnswerBand::setPaneHeight(double paneHeight)
{
    if (paneHeight != paneHeight_) {
        paneHeight_ = paneHeight;
        // The height is in no signature and does not affect which rounds are shown, so the rounds
        // can stay as they are.
        refreshChrome();
    }
}

void AnswerBand::setWorkAreaWidth(double workAreaWidth)
{
    if (workAreaWidth != workAreaWidth_) {
        workAreaWidth_ = workAreaWidth;
        scheduleRefresh();
    }
}

// The focused id is kept outside the band and reached through focusedRoundID_, so whoever changes
// it must call this. The scroll starts at once, while the new content comes with the queued
// refresh.
void AnswerBand::focusedRoundIDChanged()
{
    scheduleRefresh();
    scrollToTop();
}

void AnswerBand::scrollToTop()
{
    QScrollBar* bar = area_->verticalScrollBar();
    // Stopped before the position is looked at, so a new request starts from where the bar is now,
    // and no old animation runs on after the early return.
    scroll_->stop();
    if (bar->value() == bar->minimum()) {
        return;
    }
    scroll_->setStartValue(bar->value());
    scroll_->setEndValue(bar->minimum());
    scroll_->start();
}

void AnswerBand::scheduleRefresh()
{
    if (refreshQueued_) {
        return;
    }
    refreshQueued_ = true;
    // The band is the context object of the call, so Qt drops a queued refresh if the band is
    // destroyed first.
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

QWidget* AnswerBand::topRound() const
{
    return top_;
}

QWidget* AnswerBand::historyHeadingWidget() const
{
    return heading_;
}

std::vector<QWidget*> AnswerBand::historyRows() const
{
    std::vector<QWidget*> rows;
    // A row deleted since the last refresh has left a null QPointer, which is skipped.
    for (const QPointer<QWidget>& row : historyRows_) {
        if (row) {
            rows.push_back(row);
        }
    }
    return rows;
}

// Gives null for an id that has no line in the index.
ReplyLine* AnswerBand::replyLine(const QUuid& replyID) const
{
    return replyLines_.value(replyID);
}

// The bytes are only compared for equality. What changes a round's shape and is not followed in
// place must be written here, or reuseOrBuild keeps a widget with the old layout.
QByteArray AnswerBand::roundLayout(bool current, bool allowsActions) const
{
    QByteArray signature;
    QDataStream out(&signature, QIODevice::WriteOnly);
    out << textScale_ << int(viewModel_.settings().targetLanguage);
    if (!current) {
        // History rows have their own width rules, and allowsActions plays no part in their
        // signature.
        const AnswerBandRules::HistoryLayout layout = AnswerBandRules::historyLayout(workAreaWidth_);
        out << layout.wide << layout.questionColumn;
        return signature;
    }
    // Whether a request runs, is awaited or left follow-ups to offer is not part of it: those
    // states change under a round the user may be reading (a selection, an open menu), so the
    // round follows them in place (followRequestStates), and the rows' menus read them when
    // they open. So do its answers (followAnswers).
    const AnswerBandRules::RoundWidths widths = AnswerBandRules::roundWidths(workAreaWidth_);
    out << allowsActions << widths.wide << widths.side;
    return signature;
}

// Reuses the widget of the last refresh if key and signature match. Without a follow function the
// answers must match too; with one, differing answers are applied to the kept widget. A reused
// entry is taken out of cached_, because refresh discards whatever is left there.
QWidget* AnswerBand::reuseOrBuild(std::map<QString, Cached>& kept, const QString& key, const QByteArray& signature,
                                  const std::function<QWidget*()>& build,
                                  const std::vector<ResponseSuggestion>& answers, const Follow& follow)
{
    auto old = cached_.find(key);
    QWidget* widget = nullptr;
    if (old != cached_.end() && old->second.widget && old->second.signature == signature
        && (follow || old->second.answers == answers)) {
        widget = old->second.widget;
        if (follow && old->second.answers != answers) {
            // follow needs the answers the widget was drawn with to find what differs, so it runs
            // before the entry is erased.
            follow(*widget, old->second.answers);
        }
        cached_.erase(old);
    } else {
        // An old entry under the same key stays in cached_, and its widget is discarded at the end
        // of refresh.
        widget = build();
    }
    kept[key] = Cached{signature, answers, widget};
    return widget;
}

// Compares the new answers with those drawn and replaces the question row and the key points only
// where they differ; the answer column is handed to followColumn each time. Neither list may be
// empty, since back() is called on both.
void AnswerBand::followAnswers(QWidget& round, const std::vector<ResponseSuggestion>& drawn,
                               const std::vector<ResponseSuggestion>& answers, bool allowsActions)
{
    const std::optional<AnswerBandRules::Question> question = AnswerBandRules::question(answers);
    const bool mine = AnswerBandRules::questionIsMine(answers);
    if (question != AnswerBandRules::question(drawn) || mine != AnswerBandRules::questionIsMine(drawn)) {
        // The object names tie this to the code that builds the round: roundMain and answerColumn
        // are used without a null check, so a rename has to be made in both places.
        auto* main = round.findChild<QWidget*>(QStringLiteral("roundMain"));
        if (auto* old = main->findChild<QWidget*>(QStringLiteral("questionRow"), Qt::FindDirectChildrenOnly)) {
            discardWidget(old);
        }
        if (QWidget* row = questionRow(question ? std::optional<QString>(question->text) : std::nullopt,
                                       question ? question->translation : std::nullopt, mine)) {
            static_cast<QVBoxLayout*>(main->layout())->insertWidget(0, row);
            // A widget added to a parent that is already visible does not appear at once by
            // itself.
            row->show();
        }
    }

    followColumn(*round.findChild<QWidget*>(QStringLiteral("answerColumn")), answers);

    // The side column and the key points line show the last answer's points.
    const ResponseSuggestion& last = answers.back();
    if (last.keyPoints != drawn.back().keyPoints) {
        followKeyPoints(round, last, allowsActions);
    }

    // Laid out now, inside out, rather than one level per pass of the event loop: no frame
    // shows the round half laid out.
    const QList<QWidget*> inside = round.findChildren<QWidget*>();
    // findChildren lists a parent before its children, so going backwards settles the inner
    // layouts first and the outer ones then work with final sizes.
    for (auto it = inside.rbegin(); it != inside.rend(); ++it) {
        if (QLayout* layout = (*it)->layout()) {
            layout->activate();
        }
    }
    // Then outwards from the round, stopping short of the scroll area.
    for (QWidget* up = &round; up && up != area_; up = up->parentWidget()) {
        if (QLayout* layout = up->layout()) {
            layout->activate();
        }
    }
}

void AnswerBand::followKeyPoints(QWidget& round, const ResponseSuggestion& last, bool allowsActions)
{
    // Which named box the round contains tells whether it was built wide or narrow; with neither,
    // nothing is changed.
    if (auto* side = round.findChild<SideColumnBox*>(QStringLiteral("sideColumn"))) {
        auto* row = static_cast<QBoxLayout*>(side->parentWidget()->layout());
        // The place is noted while the old column is still in the row, so the new one lands in the
        // same spot.
        const int at = row->indexOf(side);
        QWidget* fresh = sideColumn(&last, allowsActions);
        fresh->setFixedWidth(qRound(AnswerBandRules::roundWidths(workAreaWidth_).side));
        discardWidget(side);
        row->insertWidget(at, fresh, 0, Qt::AlignTop);
        fresh->show();
    } else if (auto* narrow = round.findChild<QWidget*>(QStringLiteral("narrowRound"))) {
        if (auto* old = narrow->findChild<QWidget*>(QStringLiteral("keyPointsRow"), Qt::FindDirectChildrenOnly)) {
            discardWidget(old);
        }
        if (QWidget* points = keyPointsRow(&last)) {
            // Added at the end, so the key points have to be the last row of a narrow round.
            narrow->layout()->addWidget(points);
            points->show();
        }
    }
}

void AnswerBand::refresh()
{
    // Cleared first, so a change that arrives while this runs queues another refresh and is not
    // lost.
    refreshQueued_ = false;
    rounds_ = AnswerBandRules::rounds(viewModel_.suggestionHistory());
    const std::optional<PendingQuestion> pendingBefore = body_.pending;
    const std::optional<PendingQuestion> pendingQuestion = viewModel_.pendingQuestion();
    body_ = AnswerBandRules::body(rounds_, focusedRoundID_.get ? focusedRoundID_.get() : std::nullopt,
                                  pendingQuestion, shownPending_, viewModel_.mode());
    const std::optional<int> shownBefore = shownPending_;
    // follow needs to know whether the band is visible, so the body is worked out before it. Its
    // callback may change shownPending_ right away, and then the body just computed is out of date
    // and is worked out again.
    wait_.follow(body_.visible, pendingQuestion ? std::optional<int>(pendingQuestion->round) : std::nullopt);
    if (shownPending_ != shownBefore) {
        body_ = AnswerBandRules::body(rounds_, focusedRoundID_.get ? focusedRoundID_.get() : std::nullopt,
                                      pendingQuestion, shownPending_, viewModel_.mode());
    }
    exchanges_ = AnswerBandRules::exchanges(rounds_, body_.focused, body_.pending.has_value());
    // Hidden, the band takes no space; it never shows itself as a window of its own.
    if (!body_.visible) {
        hide();
        // Remembers that the band hid itself. It calls show() only to undo its own hide(), so a
        // band hidden by its owner stays hidden.
        hiddenByBand_ = true;
    } else if (hiddenByBand_) {
        show();
        hiddenByBand_ = false;
    }
    area_->setVisible(body_.fills);

    std::map<QString, Cached> kept;
    std::vector<QWidget*> order{topAnchor_};
    top_ = nullptr;
    if (body_.pending) {
        const PendingQuestion pending = *body_.pending;
        // The zero byte keeps the two texts apart: without it "ab" with "c" and "a" with "bc"
        // would give the same bytes, and the old widget would be kept.
        QByteArray signature = pending.text.toUtf8() + '\0' + pending.translation.toUtf8();
        QDataStream(&signature, QIODevice::Append)
            << textScale_ << AnswerBandRules::roundWidths(workAreaWidth_).wide
            << AnswerBandRules::roundWidths(workAreaWidth_).side << int(viewModel_.settings().targetLanguage);
        top_ = reuseOrBuild(kept, QStringLiteral("pending"), signature, [&] { return pendingRound(pending); });
    } else if (exchanges_.current) {
        const Round& current = rounds_[*exchanges_.current];
        const bool allows = exchanges_.allowsActions;
        // The key holds the round's id, so another round becoming current does not take over this
        // widget. When this round moves into the history, its key changes and a row is built for
        // it.
        top_ = reuseOrBuild(
            kept, QStringLiteral("current:") + current.id().toString(), roundLayout(true, allows),
            [&] { return currentRound(current.answers, allows); }, current.answers,
            [&](QWidget& round, const std::vector<ResponseSuggestion>& drawn) {
                followAnswers(round, drawn, current.answers, allows);
            });
        // Done for new and kept rounds alike, because the request states are not in the signature.
        followRequestStates(*top_, current.answers, allows);
    }
    if (top_) {
        order.push_back(top_);
    }

    heading_ = nullptr;
    historyRows_.clear();
    // The rules between rows have no key and are not cached: the old ones are deleted here and new
    // ones made below. Deleting through a null QPointer does nothing.
    for (const QPointer<QWidget>& rule : rules_) {
        delete rule.data();
    }
    rules_.clear();
    if (!exchanges_.history.empty()) {
        const int count = int(exchanges_.history.size());
        QByteArray headingSignature;
        QDataStream(&headingSignature, QIODevice::WriteOnly) << count << exchanges_.reviewing;
        heading_ = reuseOrBuild(kept, QStringLiteral("heading"), headingSignature,
                                [&] { return historyHeading(count, exchanges_.reviewing); });
        order.push_back(heading_);
        bool first = true;
        for (const std::size_t index : exchanges_.history) {
            if (!first) {
                QWidget* rule = roundRule();
                rules_.emplace_back(rule);
                order.push_back(rule);
            }
            first = false;
            const Round& round = rounds_[index];
            const QUuid id = round.id();
            // No follow function is given, so a history row whose answers changed is built anew.
            QWidget* row = reuseOrBuild(
                kept, QStringLiteral("history:") + id.toString(), roundLayout(false, false),
                [&] {
                    // The id is captured by value: the row can outlive the entry in rounds_, which
                    // each refresh replaces.
                    return historyRow(round.answers, [this, id] {
                        if (focusedRoundID_.set) {
                            focusedRoundID_.set(id);
                        }
                        focusedRoundIDChanged();
                    });
                },
                round.answers);
            historyRows_.emplace_back(row);
            order.push_back(row);
        }
    }

    // What is no longer shown goes; its reply lines leave the index with it.
    for (auto& [key, entry] : cached_) {
        if (entry.widget) {
            discardWidget(entry.widget);
        }
    }
    // Comes after the loop above, which still needs the old entries to find the widgets to
    // discard.
    cached_ = std::move(kept);
    placeWidgets(order);
    // Runs after the builds, so reply lines added to the index during them get their readings in
    // the same refresh.
    applyReadings();
    refreshChrome();
    // A hidden band skips the animation even if the pending question changed.
    if (body_.pending != pendingBefore && body_.visible) {
        animatePendingChange();
    }
}

void AnswerBand::placeWidgets(const std::vector<QWidget*>& widgets)
{
    // takeAt hands over the layout item and not the widget, so deleting it leaves the widgets
    // alive to be added again in the new order. The old stretch goes the same way.
    while (QLayoutItem* item = contentLayout_->takeAt(0)) {
        delete item;
    }
    for (QWidget* widget : widgets) {
        if (widget->parentWidget() != content_) {
            widget->setParent(content_);
        }
        contentLayout_->addWidget(widget);
        // setParent hides a widget, so one that has just moved in must be shown again.
        widget->show();
    }
    // Takes up spare height, so a short list stays at the top and its rows are not spread apart.
    contentLayout_->addStretch(1);
}

void AnswerBand::applyReadings()
{
    // Drops the entries whose line is gone; erase returns the next position, so the iterator is
    // advanced in the other branch only.
    for (auto it = replyLines_.begin(); it != replyLines_.end();) {
        if (!it.value()) {
            it = replyLines_.erase(it);
        } else {
            ++it;
        }
    }
    for (const std::vector<ResponseSuggestion>* answers : {&viewModel_.suggestionHistory()}) {
        for (const ResponseSuggestion& answer : *answers) {
            if (answer.language != ReplyLanguage::Resolved::japanese) {
                continue;
            }
            for (const SuggestedReply& reply : answer.replies) {
                if (ReplyLine* line = replyLines_.value(reply.id)) {
                    // Until a reading is known the plain text is set. When the furigana arrives,
                    // the observed field queues a refresh and this line is set again.
                    line->setAnnotated(viewModel_.furigana(reply).value_or(reply.text));
                }
            }
        }
    }
}

} // namespace aurelin
