/*
 * Hands a local folder path, as a file URL, to QDesktopServices.
 */
#include "views/folder_opener.h"

#include <QDesktopServices>
#include <QUrl>

namespace aurelin {

void DesktopFolderOpener::openFolder(const QString& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace aurelin
