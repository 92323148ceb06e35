#pragma once

#include "views/design/measured_list.h"

#include <QList>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <optional>

class QFont;

namespace aurelin {

// Lays text out in lines of width, lineGap apart, breaking inside a word that does not fit;
// returns the height used (one line's for an empty text).
double breakLines(QTextLayout& layout, double width, double lineGap = 0);

// A new layout of text in font, broken for width; height receives the height used.
[[nodiscard]] std::unique_ptr<QTextLayout> laidOut(const QString& text, const QFont& font, double width,
                                                   double* height);

// The format that marks the selected part of an item's text number text, when the selection
// lies in it.
[[nodiscard]] QList<QTextLayout::FormatRange> selectionFormats(int text,
                                                               const std::optional<MeasuredList::Selection>& selection,
                                                               const MeasuredList::SelectionColours& colours);

} // namespace aurelin
