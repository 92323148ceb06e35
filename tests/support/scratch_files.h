#pragma once

#include "base/scratch_space.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace aurelin::testing {

// The files in a support folder's scratch space (chunks being recorded, previews, worker
// folders), the instances' hold files aside: what a finished session must not leave behind.
[[nodiscard]] inline QStringList scratchFiles(const QString& supportFolder)
{
    QStringList found;
    QDirIterator it(ScratchSpace::root(supportFolder), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName() != QLatin1String(ScratchSpace::holdFileName)) {
            found.append(path);
        }
    }
    return found;
}

} // namespace aurelin::testing
