#include "temp_support.h"

#include "platform/serial_worker.h"

#include <QDir>

namespace aurelin::testing {

TempSupport::TempSupport()
{
    defaults_ = std::make_unique<UserDefaults>(defaultsPath());
}

TempSupport::~TempSupport()
{
    defaults_.reset(); // its writer ends here, its last write done
    if (!dir_.isValid()) {
        return;
    }
    // A view model that went leaves its last writes to workers that end on their own (the
    // window's thread does not wait for them); removed before they land, the folder would be
    // made again by those writes and stay behind.
    dir_.setAutoRemove(false);
    SerialWorker::afterRetiring([folder = dir_.path()] { QDir(folder).removeRecursively(); });
}

} // namespace aurelin::testing
