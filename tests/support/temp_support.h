#pragma once

#include "base/user_defaults.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace aurelin::testing {

// A support folder and a defaults file of the test's own, removed afterwards: once every worker
// retired before it went has ended.
class TempSupport {
public:
    TempSupport();
    ~TempSupport();
    TempSupport(const TempSupport&) = delete;
    TempSupport& operator=(const TempSupport&) = delete;

    [[nodiscard]] QString folder() const { return dir_.path(); }
    [[nodiscard]] QString path(const QString& relative) const { return dir_.filePath(relative); }
    [[nodiscard]] UserDefaults& defaults() { return *defaults_; }
    // A fresh store on the same file, as the next launch would see it, once every change made
    // so far is written.
    [[nodiscard]] UserDefaults reopenDefaults() const { return UserDefaults(defaultsPath()); }
    // The defaults file, once every change made so far is in it (or its write has failed).
    [[nodiscard]] QString defaultsPath() const
    {
        if (defaults_) {
            defaults_->waitForPendingWrites();
        }
        return dir_.filePath(QStringLiteral("config/defaults.json"));
    }

private:
    QTemporaryDir dir_;
    std::unique_ptr<UserDefaults> defaults_;
};

} // namespace aurelin::testing
