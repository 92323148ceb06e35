#include "platform/session_bus.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>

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
    std::call_once(connecting, [] {
        std::thread([] {
            pthread_setname_np(pthread_self(), "Velmora.Bus");
            const QDBusConnection bus = QDBusConnection::sessionBus();
            if (QCoreApplication* application = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    application,
                    [bus] {
                        state().connection = bus;
                        state().connected.succeed();
                    },
                    Qt::QueuedConnection);
            }
        }).detach();
    });
}

Completion::Awaiter connected()
{
    connectAhead();
    return Completion::Awaiter{state().connected};
}

QDBusConnection connection()
{
    return state().connection.value_or(QDBusConnection(QString()));
}

} // namespace aurelin::sessionBus
