#include "views/file_picker.h"

#include "base/text.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace aurelin {

namespace {

// Qt's dialog writes its state (QtProject.conf, through a lock file and a flushed QSaveFile) in
// its destructor, and nothing turns that off. So a dialog is not destroyed while the window
// runs: once done it is hidden, let go of its parent (a sheet may close) and kept until the
// event loop has ended, when the writes no longer hold up the window.
struct KeptDialog {
    void operator()(QFileDialog* dialog) const
    {
        static std::vector<QPointer<QFileDialog>> kept;
        dialog->hide();
        dialog->setParent(nullptr);
        if (kept.empty()) {
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                             QCoreApplication::instance(), [] {
                                 for (const QPointer<QFileDialog>& ended : std::exchange(kept, {})) {
                                     delete ended.data();
                                 }
                             });
        }
        kept.emplace_back(dialog);
    }
};
using Dialog = std::unique_ptr<QFileDialog, KeptDialog>;

Dialog makeDialog(QWidget* parent, const QString& title)
{
    return Dialog(new QFileDialog(parent, title));
}

std::optional<QString> run(QFileDialog& dialog)
{
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

// Puts a word-wrapped line of plain text above everything else in Qt's own dialog, whose
// widgets sit in one grid: every item moves one row down.
void addMessage(QFileDialog& dialog, const QString& message)
{
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid) {
        return;
    }
    auto* label = new QLabel(message, &dialog);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    struct Placed {
        QLayoutItem* item;
        int row, column, rowSpan, columnSpan;
    };
    std::vector<Placed> placed;
    while (grid->count() > 0) {
        int row = 0;
        int column = 0;
        int rowSpan = 1;
        int columnSpan = 1;
        grid->getItemPosition(0, &row, &column, &rowSpan, &columnSpan);
        placed.push_back({grid->takeAt(0), row, column, rowSpan, columnSpan});
    }
    int columns = 1;
    for (const Placed& p : placed) {
        grid->addItem(p.item, p.row + 1, p.column, p.rowSpan, p.columnSpan);
        columns = std::max(columns, p.column + p.columnSpan);
    }
    grid->addWidget(label, 0, 0, 1, columns);
}

} // namespace

std::optional<QString> DialogFilePicker::savePath(QWidget* parent, const SaveRequest& request)
{
    const Dialog owned = makeDialog(parent, request.title);
    QFileDialog& dialog = *owned;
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
    const Dialog owned = makeDialog(parent, request.title);
    QFileDialog& dialog = *owned;
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(request.filters);
    if (!request.acceptLabel.isEmpty()) {
        dialog.setLabelText(QFileDialog::Accept, request.acceptLabel);
    }
    if (!request.message.isEmpty()) {
        // A portal's dialog has no place for a message: Qt's own shows it above its file list.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        addMessage(dialog, request.message);
    }
    return run(dialog);
}

std::optional<QStringList> DialogFilePicker::openPaths(QWidget* parent, const OpenRequest& request)
{
    const Dialog owned = makeDialog(parent, request.title);
    QFileDialog& dialog = *owned;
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
