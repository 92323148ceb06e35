#pragma once

// Header-only so that the core can look for outside tools itself.

#include <QDir>
#include <QString>
#include <QStringList>

namespace aurelin {

// The absolute folders of the PATH variable, in order. A relative entry is left out: what it
// finds would depend on the working folder.
[[nodiscard]] inline QStringList absoluteSearchPath()
{
    QStringList folders;
    for (const QString& folder : qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder)) {
            folders.append(folder);
        }
    }
    return folders;
}

} // namespace aurelin
