#pragma once

#include "base/enum_raw.h"
#include "views/design/label_colors.h"
#include "views/design/palette.h"

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace aurelin {

// One choice of an option row.
struct OptionCard {
    QString title;
    QString detail;

    friend bool operator==(const OptionCard&, const OptionCard&) = default;
};

// Every case of an enumeration, in case order, with its own title and detail.
template <RawEnum E>
[[nodiscard]] std::vector<OptionCard> optionCardsOf()
{
    std::vector<OptionCard> cards;
    for (const E value : allCases<E>()) {
        cards.push_back({title(value), detail(value)});
    }
    return cards;
}

// A card of an option row: its title over its wrapped detail in a rounded rectangle, painted
// by itself (no platform bezel). As wide as the row gives it, as tall as its detail needs.
class OptionCardButton : public QAbstractButton {
    Q_OBJECT

public:
    OptionCardButton(OptionCard card, QWidget* parent = nullptr);

    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return selected_; }
    [[nodiscard]] const OptionCard& card() const { return card_; }

    // The colours a card draws with.
    struct Colours {
        QColor fill;
        std::optional<QColor> border; // a 1-pixel line inside the shape
        QColor title;
        QColor detail;

        friend bool operator==(const Colours&, const Colours&) = default;
    };
    [[nodiscard]] static Colours colours(bool selected, const Palette& palette, const LabelColors& labels);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    static constexpr int horizontalPadding = 9;
    static constexpr int verticalPadding = 7;
    static constexpr int lineSpacing = 2;
    static constexpr double cornerRadius = 10;
    static constexpr int fadeMilliseconds = 140;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] QRect titleRect(int width) const;
    [[nodiscard]] QRect detailRect(int width) const;

    OptionCard card_;
    bool selected_ = false;
    // How far the drawing has moved toward the selected look (0 to 1); the state changes at once.
    double shownSelection_ = 0;
    QVariantAnimation* fade_ = nullptr;
};

// A row of option cards sharing its width equally, exactly one of them selected. A click selects
// its card and reports its index; clicking the selected card changes nothing.
class OptionCards : public QWidget {
    Q_OBJECT

public:
    OptionCards(std::vector<OptionCard> cards, int selected, std::function<void(int)> onSelect,
                QWidget* parent = nullptr);

    [[nodiscard]] int selectedIndex() const { return selected_; }
    [[nodiscard]] int count() const { return int(buttons_.size()); }
    [[nodiscard]] OptionCardButton& card(int index) const { return *buttons_.at(std::size_t(index)); }

    static constexpr int spacing = 7;

private:
    void select(int index);

    std::vector<OptionCardButton*> buttons_;
    int selected_ = 0;
    std::function<void(int)> onSelect_;
};

} // namespace aurelin
