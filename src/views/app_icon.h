#pragma once

#include <QIcon>
#include <QString>

namespace aurelin {

// The application's icon, built into the program; the desktop entry names the same picture.
[[nodiscard]] inline QIcon applicationIcon()
{
    return QIcon(QStringLiteral(":/icons/app.aurelin.Aurelin.svg"));
}

} // namespace aurelin
