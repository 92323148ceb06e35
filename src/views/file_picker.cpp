#include "views/file_picker.h"

#include "base/text.h"

#include <QFileDialog>
#include <QFileInfo>

namespace aurelin {

namespace {

std::optional<QString> run(QFileDialog& dialog)
{
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

} // namespace

std::optional<QString> DialogFilePicker::savePath(QWidget* parent, const SaveRequest& request)
{
    QFileDialog dialog(parent, request.title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(request.filters);
    dialog.selectFile(request.proposedName);
    // A name typed without an extension gets the proposed one.
    dialog.setDefaultSuffix(QFileInfo(request.proposedName).suffix());
    return run(dialog);
}

std::optional<QString> DialogFilePicker::openPath(QWidget* parent, const OpenRequest& request)
{
    QFileDialog dialog(parent, request.title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(request.filters);
    if (!request.acceptLabel.isEmpty()) {
        dialog.setLabelText(QFileDialog::Accept, request.acceptLabel);
    }
    return run(dialog);
}

std::optional<QStringList> DialogFilePicker::openPaths(QWidget* parent, const OpenRequest& request)
{
    QFileDialog dialog(parent, request.title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(request.filters);
    if (!request.acceptLabel.isEmpty()) {
        dialog.setLabelText(QFileDialog::Accept, request.acceptLabel);
    }
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles();
}

QString proposedFileName(const QString& title, const QString& extension)
{
    QString name;
    name.reserve(title.size());
    for (const QChar character : title) {
        const bool control = character.category() == QChar::Other_Control;
        name += (character == u'/' || control) ? QChar(u'-') : character;
    }
    name = text::trimmed(name);
    if (name.isEmpty()) {
        name = QStringLiteral("录音");
    }
    return name + extension;
}

} // namespace aurelin
