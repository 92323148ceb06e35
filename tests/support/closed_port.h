#pragma once

#include <QtGlobal>

namespace aurelin::testing {

// A port on 127.0.0.1 that was free a moment ago and that nothing listens on now: a connection
// to it is refused. 0 when no port could be had.
[[nodiscard]] quint16 closedPort();

} // namespace aurelin::testing
