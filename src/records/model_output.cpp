/*
 * Cuts out the widest stretch between two delimiters, without checking that those in between
 * balance.
 */
#include "records/model_output.h"

namespace aurelin::model_output {

std::optional<QString> enclosed(QStringView text, QChar open, QChar close)
{
    const qsizetype first = text.indexOf(open);
    const qsizetype last = text.lastIndexOf(close);
    if (first < 0 || last < 0 || last <= first) {
        return std::nullopt;
    }
    // For "a{1}b" first is 1 and last is 3, so three characters are kept.
    return text.mid(first, last - first + 1).toString();
}

} // namespace aurelin::model_output
