#pragma once

#include <QFile>
#include <QString>

#include <sys/fsuid.h>
#include <unistd.h>

#include <utility>

namespace aurelin::testing {

// Makes the file system refuse this thread's writes into folder with EACCES while the value
// lives: the folder loses its write permission, and a test that runs as root (which passes
// every permission check, as CI does) checks files as the user "nobody" meanwhile (setfsuid
// changes the calling thread only). Run the refused operation on this thread.
class WriteRefusal {
public:
    explicit WriteRefusal(QString folder) : folder_(std::move(folder)), saved_(QFile::permissions(folder_))
    {
        QFile::setPermissions(folder_, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        if (::geteuid() == 0) {
            ::setfsuid(nobody);
            asRoot_ = true;
        }
    }
    ~WriteRefusal()
    {
        if (asRoot_) {
            ::setfsuid(0);
        }
        QFile::setPermissions(folder_, saved_);
    }
    WriteRefusal(const WriteRefusal&) = delete;
    WriteRefusal& operator=(const WriteRefusal&) = delete;

private:
    static constexpr uid_t nobody = 65534;

    QString folder_;
    QFile::Permissions saved_;
    bool asRoot_ = false;
};

} // namespace aurelin::testing
