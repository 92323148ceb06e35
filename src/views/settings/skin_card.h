#pragma once

#include "records/skin.h"
#include "views/design/palette.h"

#include <QAbstractButton>
#include <QColor>

namespace aurelin {

// One skin to choose in the appearance section: a swatch of that skin over its one-line
// description. A click chooses the card's skin; the selected card wears a border in its own
// accent, the others a hairline of the skin the window is drawn in.
class SkinCard : public QAbstractButton {
    Q_OBJECT

public:
    // The colours a swatch is drawn with.
    struct Swatch {
        QColor ground;
        QColor accentDot;
        QColor fillDot;
        QColor border;
        int borderWidth = 1;

        friend bool operator==(const Swatch&, const Swatch&) = default;
    };
    // The card of cardSkin while `selected` is chosen, in a window drawn in windowSkin and the
    // appearance the window shows (a `night` card is dark whatever it shows).
    [[nodiscard]] static Swatch swatch(Skin cardSkin, Skin selected, Skin windowSkin, Appearance appearance);
    [[nodiscard]] static QString description(Skin skin);

    static constexpr int swatchHeight = 42;
    static constexpr double swatchRadius = 7;
    static constexpr int dotSize = 11;
    static constexpr int dotInset = 7;
    static constexpr int dotSpacing = 3;
    static constexpr int spacing = 6;

    explicit SkinCard(Skin skin, QWidget* parent = nullptr);

    [[nodiscard]] Skin skin() const { return skin_; }
    void setSelectedSkin(Skin selected);
    [[nodiscard]] Skin selectedSkin() const { return selected_; }
    // The swatch's rectangle inside the card.
    [[nodiscard]] QRect swatchRect() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Skin skin_;
    Skin selected_ = Skin::indigo;
};

} // namespace aurelin
