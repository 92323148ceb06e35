#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

#include <optional>

namespace aurelin::model_output {

// Language models wrap the JSON they are asked for in prose or code fences; the readers cut it
// out before parsing. The stretch from the first `open` through the last `close`, or nothing
// when either is missing or the last `close` does not stand after the first `open`.
[[nodiscard]] std::optional<QString> enclosed(QStringView text, QChar open, QChar close);

} // namespace aurelin::model_output
