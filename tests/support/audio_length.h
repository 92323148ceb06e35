#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace aurelin::testing {

// The length in seconds of the sound in bytes, a file of the given extension ("m4a", "wav"), as
// the fakes of the services measure what they were sent; nothing when it does not decode.
[[nodiscard]] std::optional<double> audioSeconds(const QByteArray& bytes, const QString& extension);

} // namespace aurelin::testing
