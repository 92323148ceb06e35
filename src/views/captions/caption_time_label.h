#pragma once

#include <QAbstractButton>

#include <optional>

namespace aurelin {

// The time label of a caption row: a flat control that starts playback from its row. Disabled
// (still drawn in its own colour) when the stream offers no playback.
class CaptionTimeLabel : public QAbstractButton {
    Q_OBJECT

public:
    explicit CaptionTimeLabel(QWidget* parent = nullptr);

    // text: the row's time or empty; playable: whether pressing it plays from the row.
    void configure(int row, const QString& text, bool highlighted, bool playable);
    [[nodiscard]] int row() const { return row_; }
    [[nodiscard]] bool isHighlighted() const { return highlighted_; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int row_ = -1;
    bool highlighted_ = false;
    bool fontSet_ = false;
    // Measured once per text and font: every row in view asks at each change of the stream.
    mutable std::optional<QSize> sizeHint_;
};

} // namespace aurelin
