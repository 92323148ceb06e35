/*
 * Forwards a URL to the operating system through Qt's desktop services.
 */
#include "views/url_opener.h"

#include <QDesktopServices>

namespace aurelin {

void DesktopUrlOpener::open(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

} // namespace aurelin
