/*
 * Keeps a function that picks the label's colour instead of the colour itself, so that it can be
 * picked anew. The constructor, setColour() and a palette change all end in applyColour(), which
 * runs the function on the widget's present palette and label colours.
 */
#include "views/settings/form_label.h"

#include "views/design/skin_scope.h"

#include <QEvent>

namespace aurelin {

FormLabel::FormLabel(const QString& text, const QFont& font, Colour colour, QWidget* parent)
    : QLabel(parent)
    , colour_(std::move(colour))
{
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    applyColour();
}

void FormLabel::setColour(Colour colour)
{
    colour_ = std::move(colour);
    applyColour();
}

void FormLabel::setTextIfChanged(const QString& text)
{
    if (this->text() != text) {
        setText(text);
    }
}

QColor FormLabel::currentColour() const
{
    return colour_(designPalette(this), labelColors(this));
}

FormLabel::Colour FormLabel::primary()
{
    return [](const Palette&, const LabelColors& labels) { return labels.primary; };
}

FormLabel::Colour FormLabel::secondary()
{
    return [](const Palette&, const LabelColors& labels) { return labels.secondary; };
}

void FormLabel::applyColour()
{
    // Setting the role colour alters this label's own palette, which can bring a PaletteChange
    // back to changeEvent(); the flag stops that from calling this method again without end.
    applying_ = true;
    setRoleColor(*this, QPalette::WindowText, currentColour());
    applying_ = false;
}

void FormLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (!applying_ && event->type() == QEvent::PaletteChange) {
        applyColour();
    }
}

} // namespace aurelin
