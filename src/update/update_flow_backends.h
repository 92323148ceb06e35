#pragma once

#include "update/update_flow.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace aurelin {

class AppLifecycle;
class OutsideToolRunner;
class UpdateExit;

// What the real update flow works with: the release repository and where gh may be, the
// running installation (the executable's folder and build), the key packages must be signed
// with, the runner of gh and tar, and the way out for the swap.
struct UpdateBackendSettings {
    QString repository;
    QStringList ghCandidates;
    QString applicationDir;
    QString buildText;
    QByteArray publicKey;
    std::shared_ptr<OutsideToolRunner> tools;
    std::shared_ptr<UpdateExit> exit;

    // The running program's: its repository, the usual places of gh, its own folder and build,
    // the built-in key, outside processes and the real exit.
    [[nodiscard]] static UpdateBackendSettings running();
};

// The update flow's services over settings: releases through gh, the installer, the swap
// announced through lifecycle (null: announced to no one), the user's Downloads folder.
[[nodiscard]] UpdateFlowServices updateServices(Clock& clock, std::shared_ptr<AppLifecycle> lifecycle,
                                                std::shared_ptr<FileRevealer> revealer, UpdateBackendSettings settings);

// The running program's update flow.
[[nodiscard]] UpdateFlowServices productionUpdateServices(Clock& clock, std::shared_ptr<AppLifecycle> lifecycle,
                                                          std::shared_ptr<FileRevealer> revealer);

} // namespace aurelin
