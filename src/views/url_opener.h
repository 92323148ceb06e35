#pragma once

#include <QUrl>

namespace aurelin {

// Hands a file or link to the desktop, which opens it in the application it assigns; behind an
// interface so that tests note what would have opened. The result is not checked.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void open(const QUrl& url) = 0;
};

// QDesktopServices::openUrl.
class DesktopUrlOpener : public UrlOpener {
public:
    void open(const QUrl& url) override;
};

} // namespace aurelin
