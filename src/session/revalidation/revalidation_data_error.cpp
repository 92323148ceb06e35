#include "session/revalidation/revalidation_data_error.h"

#include "base/file_error.h"

#include <QFileInfo>

namespace aurelin {

QString RevalidationDataError::errorDescription() const
{
    switch (case_) {
    case Case::encodingFailed: return QStringLiteral("未能写入数据，因为它的格式不正确。");
    case Case::decodingFailed: return QStringLiteral("未能读取“%1”，因为它的格式不正确。").arg(name_);
    case Case::folderFailed: return QStringLiteral("未能创建文件夹“%1”。").arg(QFileInfo(name_).fileName());
    case Case::writeFailed: return FileError::unwritable(name_, detail_).errorDescription();
    }
    return {};
}

QString RevalidationDataError::systemDetail() const
{
    if (name_.isEmpty() || detail_.isEmpty()) {
        return name_ + detail_;
    }
    return name_ + QStringLiteral(": ") + detail_;
}

} // namespace aurelin
