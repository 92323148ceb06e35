#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace aurelin {

// The state of the local model console: whether its audio service runs and which model it has
// active per capability. Other members of its reply are the console's own and ignored.
struct CorvaneHubStatus {
    struct Services {
        bool audio = false;
        friend bool operator==(const Services&, const Services&) = default;
    };
    struct Profiles {
        std::optional<QHash<QString, QString>> active; // capability -> model name
        friend bool operator==(const Profiles&, const Profiles&) = default;
    };

    Services services;
    Profiles profiles;

    // The active speech-recognition model: the "asr" entry of profiles.active.
    [[nodiscard]] std::optional<QString> activeASR() const;

    // {"services": {"audio": bool}, "profiles": {"active": {name: model} | null}}; "services",
    // its "audio" and "profiles" are required. Throws JsonError.
    [[nodiscard]] static CorvaneHubStatus decode(const QByteArray& body);

    friend bool operator==(const CorvaneHubStatus&, const CorvaneHubStatus&) = default;
};

} // namespace aurelin
