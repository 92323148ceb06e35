#include "app/application.h"
#include "app/quit_signals.h"
#include "app/start_notes.h"
#include "platform/crypto_library.h"
#include "platform/session_bus_address.h"

int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread inherits it.
    aurelin::takeQuitSignals();
    // Before any thread that may use libgcrypt (the quit signals' taker does not).
    aurelin::cryptoLibrary::startBeforeThreads();
    // Before the application object and every library's thread: the quit signals' taker reads no
    // environment, and the launch it may run starts with them free.
    if (const std::optional<QString> why = aurelin::sessionBus::settleAddress()) {
        aurelin::noteAtStart({aurelin::DebugEvent::Level::warning, QStringLiteral("没有会话总线，系统密钥环和桌面的深浅色设置用不上"),
                              *why, QStringLiteral("session_bus_unavailable")});
    }
    return aurelin::runApplication(argc, argv);
}
