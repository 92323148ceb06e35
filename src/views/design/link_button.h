#pragma once

#include <QAbstractButton>

namespace aurelin {

// A text button that looks like a link: its text in the skin's `accent`, underlined under the
// pointer, a hand cursor; dimmed while disabled. Its font comes from its surroundings.
class LinkButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit LinkButton(const QString& text, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

    // The colour the text is drawn in.
    [[nodiscard]] QColor textColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovering_ = false;
};

} // namespace aurelin
