#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace aurelin {

// The save and open panels of the window, behind an interface so that tests script the user's
// answer. Both block the caller (window-modal over parent) until the user answers.
class FilePicker {
public:
    struct SaveRequest {
        QString title;
        QString proposedName; // a file name, no folder
        QStringList filters;  // e.g. "Markdown (*.md)"
    };
    struct OpenRequest {
        QString title;
        QString acceptLabel; // the confirm button's text; empty: the dialog's own
        QStringList filters;
        QString message; // plain text above the file list; empty: none
    };

    virtual ~FilePicker() = default;

    // The chosen path, or nothing when the user cancelled.
    [[nodiscard]] virtual std::optional<QString> savePath(QWidget* parent, const SaveRequest& request) = 0;
    // One existing file, or nothing when the user cancelled.
    [[nodiscard]] virtual std::optional<QString> openPath(QWidget* parent, const OpenRequest& request) = 0;
    // One or more existing files in the order the panel gives them, or nothing when the user
    // cancelled.
    [[nodiscard]] virtual std::optional<QStringList> openPaths(QWidget* parent, const OpenRequest& request) = 0;
};

// The panels of QFileDialog, window-modal over the given window.
class DialogFilePicker : public FilePicker {
public:
    [[nodiscard]] std::optional<QString> savePath(QWidget* parent, const SaveRequest& request) override;
    [[nodiscard]] std::optional<QString> openPath(QWidget* parent, const OpenRequest& request) override;
    [[nodiscard]] std::optional<QStringList> openPaths(QWidget* parent, const OpenRequest& request) override;
};

// A file name proposed for a title: "/" and control characters, which a file name on Linux
// cannot (or should not) hold, become "-"; a title with nothing left becomes "录音". extension
// includes its dot (".md").
[[nodiscard]] QString proposedFileName(const QString& title, const QString& extension);

} // namespace aurelin
