#include "base/file_error.h"

#include <QFileInfo>

namespace aurelin {

QString FileError::errorDescription() const
{
    const QString name = QFileInfo(path_).fileName();
    switch (case_) {
    case Case::noSuchFile: return QStringLiteral("未能打开文件“%1”，因为它不存在。").arg(name);
    case Case::unreadable: return QStringLiteral("未能读取文件“%1”：%2").arg(name, systemMessage_);
    }
    return {};
}

} // namespace aurelin
