/*
 * Runs a pulseaudio process on a socket in a temporary folder, with the modules the test names.
 * start brings the server up and sets running_ only after pactl gets an answer; the constructors
 * then set defaults through pactl, and a command that fails turns running_ off again although the
 * process may live on. For the test layout, pacat processes play silence into both sinks, and a
 * short recording from each proves that sound flows. The helper processes find the server through
 * address(), so the socket name there and in start must agree.
 */
#include "private_sound_server.h"

#include "test_sound.h"
#include "wait.h"

#include <QFileInfo>
#include <QProcessEnvironment>

namespace aurelin::testing {

PrivateSoundServer::PrivateSoundServer(const QStringList& modules, const QString& defaultSource)
{
    start(modules);
    if (running_ && !defaultSource.isEmpty()) {
        running_ = pactl({QStringLiteral("set-default-source"), defaultSource});
    }
}

// The delegated constructor gets no default source, because the microphone's is set below: the
// .monitor source that PulseAudio makes for every sink.
PrivateSoundServer::PrivateSoundServer(TestLayout)
    : PrivateSoundServer(QStringList{QStringLiteral("module-null-sink sink_name=") + speakerSink + QStringLiteral(" rate=48000"),
                                     QStringLiteral("module-null-sink sink_name=") + microphoneSink + QStringLiteral(" rate=48000")})
{
    running_ = running_ && pactl({QStringLiteral("set-default-sink"), speakerSink})
               && pactl({QStringLiteral("set-default-source"), microphoneSink + QStringLiteral(".monitor")});
    // An idle null sink renders in blocks of 2 s, so a new recorder would hear its first sound
    // only seconds later; the silent streams keep both sinks in 10 ms blocks, as real devices run.
    // They take hold only once the idle block the new server began with is over: until a record
    // stream is handed sound, a recorder started now would wait for it as well.
    running_ = running_ && keepRunning(microphoneSink) && keepRunning(speakerSink) && rendering(microphoneSink)
               && rendering(speakerSink);
}

std::unique_ptr<PrivateSoundServer> PrivateSoundServer::withTestLayout()
{
    return std::make_unique<PrivateSoundServer>(TestLayout{});
}

void PrivateSoundServer::start(const QStringList& modules)
{
    if (!folder_.isValid()) {
        return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder_.path());
    environment.insert(QStringLiteral("HOME"), folder_.path());
    environment.remove(QStringLiteral("PULSE_SERVER"));
    daemon_.setProcessEnvironment(environment);
    // -n skips the default script, so the modules listed here are the ones loaded. An
    // exit-idle-time of -1 keeps the server up while no client is connected, and auth-anonymous=1
    // lets clients in without a cookie, as they do not share the server's HOME.
    QStringList arguments{QStringLiteral("-n"),
                          QStringLiteral("--daemonize=no"),
                          QStringLiteral("--exit-idle-time=-1"),
                          QStringLiteral("--disallow-exit"),
                          QStringLiteral("--use-pid-file=no"),
                          // See scripts/test: a realtime thread may be killed on a busy machine.
                          QStringLiteral("--realtime=no"),
                          QStringLiteral("--log-target=file:") + folder_.filePath(QStringLiteral("pulse.log")),
                          QStringLiteral("-L"),
                          QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=")
                              + folder_.filePath(QStringLiteral("native"))};
    for (const QString& module : modules) {
        arguments << QStringLiteral("-L") << module;
    }
    daemon_.setStandardOutputFile(QProcess::nullDevice());
    daemon_.setStandardErrorFile(QProcess::nullDevice());
    daemon_.start(QStringLiteral("pulseaudio"), arguments);
    if (!daemon_.waitForStarted()) {
        return;
    }
    // The server answers once its socket is up, within a fraction of a second.
    const QString socket = folder_.filePath(QStringLiteral("native"));
    // The condition also holds for a daemon that has ended, which cuts the wait short; the second
    // state check sorts that case out. Looking for the socket first saves a pactl process on polls
    // that come too soon.
    running_ = waitUntil([&] {
        return daemon_.state() != QProcess::Running || (QFileInfo::exists(socket) && pactl({QStringLiteral("info")}));
    }) && daemon_.state() == QProcess::Running;
}

bool PrivateSoundServer::keepRunning(const QString& sink)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(address()));
    process->setProcessEnvironment(environment);
    // Zero bytes are silence in s16le, and /dev/zero never runs out, so the stream does not end by
    // itself.
    process->setStandardInputFile(QStringLiteral("/dev/zero"));
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // 10 ms at 48000 Hz is 480 frames, or 1920 bytes of 16-bit stereo.
    process->start(QStringLiteral("pacat"),
                   {QStringLiteral("--playback"), QStringLiteral("--device=") + sink, QStringLiteral("--latency-msec=10"),
                    QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                    QStringLiteral("--client-name=aurelin-private-") + sink + QStringLiteral("-clock")});
    const bool started = process->waitForStarted();
    // A QProcess kills its child when destroyed, so the stream lasts only as long as keepAlive_
    // holds it. One that did not start is kept too; the destructor passes over it by its state.
    keepAlive_.push_back(std::move(process));
    return started;
}

bool PrivateSoundServer::rendering(const QString& sink) const
{
    QProcess listener;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(address()));
    listener.setProcessEnvironment(environment);
    listener.setStandardErrorFile(QProcess::nullDevice());
    listener.start(QStringLiteral("pacat"),
                   {QStringLiteral("--record"), QStringLiteral("--device=") + sink + QStringLiteral(".monitor"),
                    QStringLiteral("--latency-msec=10"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                    QStringLiteral("--channels=1")});
    bool heard = listener.waitForStarted();
    // waitForReadyRead returns false when 30 s pass or the recorder ends, and either ends the loop
    // with heard false; the first bytes end it with heard true.
    while (heard && listener.bytesAvailable() == 0) {
        heard = listener.waitForReadyRead(30000);
    }
    listener.kill();
    listener.waitForFinished();
    return heard;
}

PrivateSoundServer::~PrivateSoundServer()
{
    // The streams go before the server they play to.
    for (const auto& process : keepAlive_) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
    }
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.kill();
        daemon_.waitForFinished();
    }
}

QByteArray PrivateSoundServer::address() const
{
    return "unix:" + folder_.filePath(QStringLiteral("native")).toUtf8();
}

bool PrivateSoundServer::pactl(const QStringList& arguments) const
{
    QProcess process;
    process.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server=") + QString::fromUtf8(address())} + arguments);
    // A pactl that cannot start, takes longer than 30 s, crashes or exits with an error gives
    // false.
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace aurelin::testing
