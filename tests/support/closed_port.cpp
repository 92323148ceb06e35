#include "closed_port.h"

#include <QTcpServer>

namespace aurelin::testing {

quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace aurelin::testing
