#pragma once

#include "views/design/label_colors.h"
#include "views/design/palette.h"

#include <QColor>
#include <QFont>
#include <QLabel>

#include <functional>

namespace aurelin {

// A plain-text label of the settings form whose colour is picked from the skin and the
// appearance it is drawn in, again whenever they change.
class FormLabel : public QLabel {
    Q_OBJECT

public:
    using Colour = std::function<QColor(const Palette&, const LabelColors&)>;

    FormLabel(const QString& text, const QFont& font, Colour colour, QWidget* parent = nullptr);

    void setColour(Colour colour);
    // Sets the text only when it differs, so that a selection in it survives a refresh.
    void setTextIfChanged(const QString& text);
    [[nodiscard]] QColor currentColour() const;

    [[nodiscard]] static Colour primary();
    [[nodiscard]] static Colour secondary();

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColour();

    Colour colour_;
    bool applying_ = false;
};

} // namespace aurelin
