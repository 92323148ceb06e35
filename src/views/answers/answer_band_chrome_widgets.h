#pragma once

#include "views/answers/answer_band_widgets.h"

#include <QAbstractButton>
#include <QPointF>
#include <QPointer>

#include <functional>
#include <optional>

class QMenu;
class QMouseEvent;

namespace aurelin {

// A header button without frame or background: an optional symbol and its title, 3 apart, in
// one colour; dimmed while disabled.
class BandButton : public QAbstractButton {
    Q_OBJECT

public:
    BandButton(const QString& title, const QFont& font, BandColour colour, QWidget* parent = nullptr);

    // A symbol before the title, of a size in logical pixels.
    void setSymbol(const QString& name, double size);
    [[nodiscard]] QColor textColour() const { return colour_(this); }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    BandColour colour_;
    std::optional<QString> symbol_;
    double symbolSize_ = 0;
};

// A left-button press followed through its moves: once it has moved `slop` pixels from where it
// began it is a drag, told as its vertical translation.
class PressDrag {
public:
    explicit PressDrag(double slop) : slop_(slop) {}

    // Whether the event was a left press, now followed.
    bool press(QMouseEvent* event);
    // The translation while dragging; nothing before the press has moved `slop` or without one.
    [[nodiscard]] std::optional<double> move(QMouseEvent* event);

    struct Release {
        double dy;
        bool wasDragging;
    };
    // The end of a followed left press.
    [[nodiscard]] std::optional<Release> release(QMouseEvent* event);

private:
    double slop_;
    std::optional<QPointF> pressedAt_;
    bool dragging_ = false;
};

// The header's handle: presses and drags anywhere on it move the band. A press becomes a drag
// once it has moved 6 pixels; the drag reports its vertical translation and its end.
class BandGrip : public SkinnedWidget {
    Q_OBJECT

public:
    explicit BandGrip(QWidget* parent = nullptr);

signals:
    void dragged(double dy);
    void released(double dy);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    PressDrag drag_;
};

// The transparent strip on the band's caption-side edge: every move of a press reports its
// vertical translation, the release ends the drag.
class ResizeLip : public QWidget {
    Q_OBJECT

public:
    explicit ResizeLip(QWidget* parent = nullptr);

signals:
    void dragged(double dy);
    void released();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    PressDrag drag_;
};

// A widget filled with one colour: the rule under the header, the error line's wash.
class BandFill : public SkinnedWidget {
    Q_OBJECT

public:
    explicit BandFill(BandColour colour, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BandColour colour_;
};

// The band's body: `raised` in a rounded rectangle of radius 14 with a `hairline` border
// inside, its children clipped to the shape.
class BandFrame : public SkinnedWidget {
    Q_OBJECT

public:
    static constexpr double radius = 14;

    explicit BandFrame(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

// Laid over the rounds area while a change of the question being answered eases in: `raised`
// at the given strength, fading so the new content appears (drawing only; it takes no input).
class BandVeil : public QWidget {
    Q_OBJECT

public:
    explicit BandVeil(QWidget* parent);

    void setStrength(double strength);
    [[nodiscard]] double strength() const { return strength_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double strength_ = 0;
};

// Draws the frame's border over its children, which would cover it at the edges.
class BandBorder : public QWidget {
    Q_OBJECT

public:
    explicit BandBorder(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace aurelin
