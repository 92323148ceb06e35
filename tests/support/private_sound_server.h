#pragma once

// A sound server of one test's own, for states the shared test server must not be put in while
// other tests use it (no sink at all, say). Started like the one of scripts/test.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace aurelin::testing {

class PrivateSoundServer {
public:
    // modules: module lines loaded after the native protocol ("module-null-sink sink_name=x").
    // defaultSource, when given, becomes the server's default source.
    explicit PrivateSoundServer(const QStringList& modules, const QString& defaultSource = {});
    // The layout of the shared test server (test_sound.h): the speaker sink as default sink, the
    // microphone sink's monitor as default source, each sink kept running in 10 ms blocks by a
    // silent stream, and running so once it is made. Sound played here reaches no other test's
    // recorder.
    [[nodiscard]] static std::unique_ptr<PrivateSoundServer> withTestLayout();
    // The same layout held in place. The tag's explicit constructor keeps own({}) meaning an
    // empty module list.
    struct TestLayout {
        explicit TestLayout() = default;
    };
    explicit PrivateSoundServer(TestLayout);
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // Whether it answers; when it does not, the tests that need it cannot run here.
    [[nodiscard]] bool isRunning() const { return running_; }
    // Its address as PULSE_SERVER takes it.
    [[nodiscard]] QByteArray address() const;

private:
    void start(const QStringList& modules);
    bool pactl(const QStringList& arguments) const;
    // A silent stream into sink from a process of its own; false when it does not start.
    bool keepRunning(const QString& sink);
    // Whether a record stream on sink's monitor is handed sound; waits for it (30 s at most).
    bool rendering(const QString& sink) const;

    QTemporaryDir folder_;
    QProcess daemon_;
    bool running_ = false;
    std::vector<std::unique_ptr<QProcess>> keepAlive_;
};

} // namespace aurelin::testing
