/*
 * Makes the session bus connection through openAhead, whose returned function stores it in one
 * shared state and completes what connected() awaits.
 */
#include "platform/session_bus.h"

#include "platform/library_opening.h"

#include <functional>
#include <mutex>
#include <optional>

namespace aurelin::sessionBus {

namespace {

// Main thread only. Never destroyed: the connection may come after the process's end began.
struct State {
    Completion connected;
    std::optional<QDBusConnection> connection;
};

State& state()
{
    static auto* const made = new State;
    return *made;
}

std::once_flag connecting;

} // namespace

void connectAhead()
{
    openAhead(connecting, "Velmora.Bus", [] {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        return std::function<void()>([bus] {
            // Stored before succeed(), so that whoever that resumes already finds it.
            state().connection = bus;
            state().connected.succeed();
        });
    });
}

Completion::Awaiter connected()
{
    connectAhead();
    return Completion::Awaiter{state().connected};
}

QDBusConnection connection()
{
    // A connection that failed is stored too and comes back as it is; the fallback serves only
    // calls made before that.
    return state().connection.value_or(QDBusConnection(QString()));
}

} // namespace aurelin::sessionBus
