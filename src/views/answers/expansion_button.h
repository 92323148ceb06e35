#pragma once

#include "records/suggestion_expansion.h"
#include "views/design/fitted_line.h"

#include <QAbstractButton>
#include <QFont>
#include <QStringList>

namespace aurelin {

// One follow-up button: the option's symbol and title in the skin's accent on a wash of it,
// drawn by itself. Stretched (a grid tile) it fills its cell and keeps its title on one line,
// shrinking it to 80 % before cutting it; as a pill it keeps its natural width and wraps its
// title when squeezed. Disabled, it is drawn at 40 %.
class ExpansionButton : public QAbstractButton {
    Q_OBJECT

public:
    ExpansionButton(SuggestionExpansion option, bool stretched, double textScale, QWidget* parent = nullptr);

    [[nodiscard]] SuggestionExpansion option() const { return option_; }
    [[nodiscard]] bool isStretched() const { return stretched_; }
    void setTextScale(double textScale);
    [[nodiscard]] double textScale() const { return textScale_; }

    // The symbol each option shows, and the help it carries.
    [[nodiscard]] static QString symbolName(SuggestionExpansion option);
    [[nodiscard]] static QString help(SuggestionExpansion option);

    // The symbol's side: the size of the icon's font (10 or 8.5 × textScale).
    [[nodiscard]] double iconSize() const { return metrics().iconSize; }
    [[nodiscard]] QFont titleFont() const;
    // The opacity the whole button is drawn at.
    [[nodiscard]] double drawnOpacity() const;
    // A tile's title as drawn at the current width.
    [[nodiscard]] LineFit fittedTitle() const;
    // A pill's title lines at a given button width.
    [[nodiscard]] QStringList titleLines(int width) const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return !stretched_; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Metrics {
        double iconSize;
        double gap;
        double paddingX;
        double paddingY;
        double radius;
    };
    [[nodiscard]] Metrics metrics() const;
    // The width left for the title in a button of width.
    [[nodiscard]] double titleWidth(double width) const;
    [[nodiscard]] double lineHeight() const;

    SuggestionExpansion option_;
    bool stretched_;
    double textScale_;
};

} // namespace aurelin
