#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace aurelin {

// A titled group whose content can be folded away: a title row with a chevron ("chevron.up"
// open, "chevron.down" folded) over the content. The whole title row takes clicks; Space and
// Return toggle it while it has the focus. Folded, the content is hidden and takes no room.
// The group keeps its own flag unless it is bound to one of a view's.
class DisclosureGroup : public QWidget {
    Q_OBJECT

public:
    // The title row: title text, then flexible space, then the chevron.
    class TitleRow : public QAbstractButton {
    public:
        TitleRow(const QString& title, DisclosureGroup& group);

        [[nodiscard]] QSize sizeHint() const override;
        [[nodiscard]] QSize minimumSizeHint() const override;

    protected:
        void paintEvent(QPaintEvent* event) override;
        void changeEvent(QEvent* event) override;
        void keyPressEvent(QKeyEvent* event) override;
        [[nodiscard]] bool hitButton(const QPoint& position) const override { return rect().contains(position); }

    private:
        DisclosureGroup& group_;
    };

    // Folded at first; the group takes ownership of content.
    DisclosureGroup(const QString& title, QWidget* content, QWidget* parent = nullptr);

    [[nodiscard]] bool isExpanded() const;
    // Writes the flag (the bound one when bound); the group follows.
    void setExpanded(bool expanded);
    void toggle() { setExpanded(!isExpanded()); }

    // Binds the group to a flag held elsewhere: the group reads it through get and writes it
    // through set. Whoever holds the flag calls follow() when it changes.
    void bind(std::function<bool()> get, std::function<void(bool)> set);
    // Shows the flag's current value.
    void follow();

    [[nodiscard]] TitleRow& titleRow() const { return *titleRow_; }
    [[nodiscard]] QWidget& content() const { return *content_; }

    // "chevron.up" while open, "chevron.down" while folded.
    [[nodiscard]] static QString chevronSymbol(bool expanded);

signals:
    void expandedChanged(bool expanded);

private:
    TitleRow* titleRow_ = nullptr;
    QWidget* content_ = nullptr;
    bool expanded_ = false;
    bool shown_ = false; // what the widgets show now
    std::function<bool()> get_;
    std::function<void(bool)> set_;
};

} // namespace aurelin
