#pragma once

#include "session/core/file_writes.h"
#include "session/core/translator_view_model.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <memory>

namespace aurelin::testing {

// Waits until every file write the view model handed over so far has run and what they reported
// has reached it (the reports are queued before the call that ends the wait).
inline bool fileWritesLanded(TranslatorViewModel& vm)
{
    const auto landed = std::make_shared<std::atomic<bool>>(false);
    vm.fileWrites().whenSettled([landed](bool) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [landed] { *landed = true; }, Qt::QueuedConnection);
    });
    return waitUntil([&] { return landed->load(); });
}

} // namespace aurelin::testing
