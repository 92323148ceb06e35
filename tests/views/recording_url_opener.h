#pragma once

#include "views/url_opener.h"

#include <QList>

namespace aurelin::testing {

// Notes every URL it is asked to open; opens nothing.
class RecordingUrlOpener : public UrlOpener {
public:
    void open(const QUrl& url) override { opened.append(url); }

    QList<QUrl> opened;
};

} // namespace aurelin::testing
