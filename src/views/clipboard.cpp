#include "views/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace aurelin {

void copyPlainText(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    auto* data = new QMimeData; // the clipboard takes it over
    data->setText(text);
    clipboard->setMimeData(data);
}

} // namespace aurelin
