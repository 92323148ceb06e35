#pragma once

// A sound server of one test's own, for states the shared test server must not be put in while
// other tests use it (no sink at all, say). Started like the one of scripts/test.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace aurelin::testing {

class PrivateSoundServer {
public:
    // modules: module lines loaded after the native protocol ("module-null-sink sink_name=x").
    // defaultSource, when given, becomes the server's default source.
    explicit PrivateSoundServer(const QStringList& modules, const QString& defaultSource = {});
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // Whether it answers; when it does not, the tests that need it cannot run here.
    [[nodiscard]] bool isRunning() const { return running_; }
    // Its address as PULSE_SERVER takes it.
    [[nodiscard]] QByteArray address() const;

private:
    bool pactl(const QStringList& arguments) const;

    QTemporaryDir folder_;
    QProcess daemon_;
    bool running_ = false;
};

} // namespace aurelin::testing
