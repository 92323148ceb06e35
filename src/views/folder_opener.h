#pragma once

#include <QString>

namespace aurelin {

// Shows a folder in the desktop's file manager, behind an interface so that tests see which
// folder was asked for without a file manager opening.
class FolderOpener {
public:
    virtual ~FolderOpener() = default;

    // Returns at once; the file manager starts on its own.
    virtual void openFolder(const QString& path) = 0;
};

// The desktop's file manager, through xdg-open (QDesktopServices).
class DesktopFolderOpener : public FolderOpener {
public:
    void openFolder(const QString& path) override;
};

} // namespace aurelin
