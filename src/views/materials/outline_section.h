#pragma once

#include "base/cancel_token.h"
#include "records/session_summary.h"

#include <QColor>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace aurelin {

class TranslatorViewModel;

// What the session outline shows, decided from the summary alone.
namespace outline {

inline const QString placeholder =
    QStringLiteral("说满二十来句之后，这里会长出一棵话题树：讲了什么、每个话题下有哪些要点，并随对话继续生长。");

// One topic tree: its title and rows; the to-dos' tree is tinted `warning`, the others `accent`.
struct Tree {
    QString title;
    QStringList points;
    bool warningTint = false;
    friend bool operator==(const Tree&, const Tree&) = default;
};

// The card: the placeholder, or the overview (when not empty) over the trees.
struct Card {
    bool placeholder = true;
    std::optional<QString> overview;
    std::vector<Tree> trees;
    friend bool operator==(const Card&, const Card&) = default;
};
[[nodiscard]] Card cardOf(const std::optional<SessionSummary>& summary);

// The header's trailing part: "已听 n 句" and the copy button, only with a summary that is not empty.
[[nodiscard]] std::optional<QString> countLine(const std::optional<SessionSummary>& summary);

// The texts of the summary's points and to-dos.
[[nodiscard]] QSet<QString> leavesOf(const SessionSummary& summary);
// A point or to-do is new when something is known and its text is not.
[[nodiscard]] bool isNew(const QSet<QString>& knownLeaves, const QString& text);

} // namespace outline

// The session outline "对话要点": a header with the busy mark, the count and the copy button,
// and a card with the summary's topic trees (or the placeholder). Points that a new summary
// added light up until 2.6 s (on the view model's clock) after it came. Main thread only.
class OutlineSection : public QWidget {
    Q_OBJECT

public:
    OutlineSection(TranslatorViewModel& viewModel, std::function<void()> copySummary, QWidget* parent = nullptr);
    ~OutlineSection() override;

    // The texts that count as known; empty: nothing lights up.
    [[nodiscard]] const QSet<QString>& knownLeaves() const { return knownLeaves_; }
    [[nodiscard]] const outline::Card& card() const { return card_; }

    [[nodiscard]] QLabel& title() const { return *title_; }
    [[nodiscard]] QProgressBar& busyIndicator() const { return *busy_; }
    [[nodiscard]] QLabel& countLabel() const { return *count_; }
    [[nodiscard]] QToolButton& copyButton() const { return *copy_; }
    [[nodiscard]] QWidget& cardWidget() const { return *cardWidget_; }

    // The section title: 11 semibold, spaced 0.6, secondary.
    [[nodiscard]] static QLabel* sectionTitle(const QString& text, QWidget* parent);

protected:
    void changeEvent(QEvent* event) override;

private:
    class Card;
    class PointRow;
    class TopicTree;

    void summaryChanged();
    void refreshHeader();
    void rebuildCard();
    void setKnownLeaves(QSet<QString> leaves);
    void restyle();

    TranslatorViewModel& viewModel_;
    std::function<void()> copySummary_;
    QSet<QString> knownLeaves_;
    // Advanced by every clearing; a wait started before it writes nothing.
    quint64 clearings_ = 0;
    // Ends the waits when the section goes.
    CancelToken lifetime_;
    outline::Card card_;

    QLabel* title_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QLabel* count_ = nullptr;
    QToolButton* copy_ = nullptr;
    QWidget* cardWidget_ = nullptr;
    QVBoxLayout* cardLayout_ = nullptr;
    QWidget* band_ = nullptr;
    std::vector<TopicTree*> trees_; // inside band_
};

} // namespace aurelin
