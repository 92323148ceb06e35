#include "clients/transport_error.h"

namespace aurelin {

TransportError::TransportError(QNetworkReply::NetworkError error, QString systemMessage)
    : error_(error), systemMessage_(std::move(systemMessage))
{
}

TransportError TransportError::from(const QNetworkReply& reply)
{
    const QNetworkReply::NetworkError error = reply.error() == QNetworkReply::OperationCanceledError
        ? QNetworkReply::TimeoutError
        : reply.error();
    return {error, reply.errorString()};
}

TransportError TransportError::cancelled()
{
    return {QNetworkReply::OperationCanceledError, QStringLiteral("cancelled")};
}

QString TransportError::errorDescription() const
{
    switch (error_) {
    case QNetworkReply::OperationCanceledError: return QStringLiteral("已取消");
    case QNetworkReply::TimeoutError: return QStringLiteral("请求超时。");
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("未能连接到服务器。");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("未能找到使用指定主机名的服务器。");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("网络连接已中断。");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("发生了 SSL 错误，无法建立与该服务器的安全连接。");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return QStringLiteral("似乎已断开与互联网的连接。");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError: return QStringLiteral("未能通过代理服务器连接。");
    // Qt's own words are English: they stay in the debug log.
    default: return QStringLiteral("网络请求失败。");
    }
}

QString TransportError::systemDetail() const
{
    return systemMessage_;
}

} // namespace aurelin
