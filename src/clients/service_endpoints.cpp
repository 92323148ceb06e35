#include "clients/service_endpoints.h"

namespace aurelin {

QUrl ServiceEndpoint::url(QStringView path, QStringView query) const
{
    QString fullPath = basePath;
    while (fullPath.endsWith(u'/')) {
        fullPath.chop(1);
    }
    QStringView relative = path;
    while (relative.startsWith(u'/')) {
        relative = relative.mid(1);
    }
    if (!relative.isEmpty() || fullPath.isEmpty()) {
        fullPath += u'/' + relative.toString();
    }

    QUrl result;
    result.setScheme(scheme);
    result.setHost(host);
    result.setPort(port);
    result.setPath(fullPath);
    if (!query.isEmpty()) {
        result.setQuery(query.toString(), QUrl::StrictMode);
    }
    return result;
}

ServiceEndpoint ServiceEndpoint::fromUrl(const QUrl& url)
{
    QString path = url.path();
    while (path.endsWith(u'/')) {
        path.chop(1);
    }
    return {url.scheme(), url.host(), url.port(), path};
}

} // namespace aurelin
