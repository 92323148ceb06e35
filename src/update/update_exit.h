#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace aurelin {

// How the program leaves so that the swap script can replace it: start the script on its own,
// arm a last-resort exit, ask Qt to quit. Behind an interface so tests watch it without leaving.
class UpdateExit {
public:
    virtual ~UpdateExit() = default;

    // Starts program detached in a session of its own, its standard streams on the null
    // device, in this program's environment and in the user's home folder. A Chinese
    // description when it cannot be started.
    [[nodiscard]] virtual std::optional<QString> startDetached(const QString& program, const QStringList& arguments) = 0;
    // Ends the process unless it has ended before: 2 seconds after the longest wait of a quit
    // (for a recording being stored), well within the 15 seconds the swap script waits.
    virtual void startBackstop() = 0;
    // Asks the application to quit.
    virtual void quit() = 0;
};

// The running program's way out.
class ProcessUpdateExit final : public UpdateExit {
public:
    // Where the script starts, and so the build it starts: the home folder, or "/" without one.
    [[nodiscard]] static QString startFolder();

    [[nodiscard]] std::optional<QString> startDetached(const QString& program, const QStringList& arguments) override;
    void startBackstop() override;
    void quit() override;
};

} // namespace aurelin
