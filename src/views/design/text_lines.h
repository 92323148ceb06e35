#pragma once

#include <QString>

#include <memory>

class QFont;
class QTextLayout;

namespace aurelin {

// Lays text out in lines of width, lineGap apart, breaking inside a word that does not fit;
// returns the height used (one line's for an empty text).
double breakLines(QTextLayout& layout, double width, double lineGap = 0);

// A new layout of text in font, broken for width; height receives the height used.
[[nodiscard]] std::unique_ptr<QTextLayout> laidOut(const QString& text, const QFont& font, double width,
                                                   double* height);

} // namespace aurelin
