#pragma once

#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QString>

namespace aurelin {

// The symbols the views name ("magnifyingglass", "waveform", ...), drawn from the icon theme's
// symbolic SVGs, or from our own SVGs where the theme has none that fits, tinted to one colour.
// Rendered pixmaps are cached per name, colour, size and device pixel ratio. Main thread only.
class Symbols {
public:
    // The symbol `name` in `colour`, `logicalSize` logical pixels square, for a screen of
    // `devicePixelRatio`. A null pixmap for a name the table does not know.
    [[nodiscard]] static QPixmap pixmap(const QString& name, const QColor& colour, double logicalSize,
                                        double devicePixelRatio);

    // The SVG file drawn for name; empty when unknown or not installed.
    [[nodiscard]] static QString sourceFile(const QString& name);

private:
    static QHash<QString, QPixmap>& cache();
};

} // namespace aurelin
