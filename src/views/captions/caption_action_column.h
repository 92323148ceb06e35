#pragma once

#include "views/captions/caption_stream_inputs.h"

#include <QSizeF>
#include <QToolButton>
#include <QWidget>

class QMenu;
class QPainter;

namespace aurelin {

class CaptionActionHoverHint;

// The controls at the end of a caption row: "助答这句" and "接着我说" when answers can be asked,
// and the marks menu when marks can be set. Reused as rows scroll into view; each control calls
// the stream's callbacks for the row it is showing at the moment of the click.
class CaptionActionColumn : public QWidget {
    Q_OBJECT

public:
    // A control of the column, drawn as an icon tile.
    class Button : public QToolButton {
    public:
        Button(QString symbol, QWidget* parent);
        void setTextScale(double textScale);
        [[nodiscard]] const QString& symbol() const { return symbol_; }
        [[nodiscard]] double symbolSize() const;
        [[nodiscard]] QSize sizeHint() const override;

    protected:
        void paintEvent(QPaintEvent* event) override;

    private:
        QString symbol_;
        double textScale_ = 1;
    };

    // overlay: where the hover labels are drawn (the stream's viewport).
    CaptionActionColumn(const CaptionStreamInputs* inputs, QWidget* overlay, QWidget* parent);

    // Shows the controls the fields allow for `row`.
    void configure(int row);
    [[nodiscard]] int row() const { return row_; }

    [[nodiscard]] Button* answerButton() const { return answer_; }
    [[nodiscard]] Button* continueButton() const { return continue_; }
    [[nodiscard]] Button* menuButton() const { return menu_; }
    [[nodiscard]] CaptionActionHoverHint* hoverHint(const Button* button) const;

    // The tile of every control: a symbol on a small raised rounded rectangle with a hairline edge.
    static void captionActionIcon(QPainter& painter, const QRectF& tile, const QString& symbol, double textScale,
                                  const QWidget* skinned);
    // The symbol's size at a text scale: 11 × textScale.
    [[nodiscard]] static double symbolSize(double textScale) { return 11 * textScale; }
    static constexpr QSizeF tileSize{24, 18};
    static constexpr double tileRadius = 5;

private:
    [[nodiscard]] const CaptionGrouping::CaptionBlock* block() const;

    const CaptionStreamInputs* inputs_;
    int row_ = -1;
    Button* answer_;
    Button* continue_;
    Button* menu_;
    QMenu* marks_;
    CaptionActionHoverHint* answerHint_;
    CaptionActionHoverHint* continueHint_;
    CaptionActionHoverHint* menuHint_;
};

} // namespace aurelin
