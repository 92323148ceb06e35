#pragma once

#include "platform/platform_error.h"

#include <QCoroTask>
#include <QString>

namespace aurelin::soundOutput {

// Asks the sound server that PULSE_SERVER or the client configuration names, on a connection of
// its own, whether it has an output to play to. Returns once it has answered that it has one.
// Throws PlatformError, in the user's words, when it cannot be reached or has no output, and when
// it has not answered within limitSeconds of real time: a server that accepts a connection and
// never answers keeps libpulse waiting for half a minute. Nothing waits on the calling thread,
// the main thread: the connection's own thread talks to the server, and at the limit the
// connection is dropped. Await it on the main thread.
[[nodiscard]] QCoro::Task<> answers(double limitSeconds);

// Why sound cannot play while the sound server does not answer, in the user's words; detail says
// what waited, for the debug log.
[[nodiscard]] PlatformError silent(const QString& detail);

} // namespace aurelin::soundOutput
