#pragma once

#include <QHash>
#include <QString>

namespace aurelin {

// The model table: one model id per job for every mode (base) and, per mode, overrides of
// single jobs. Keys are raw values (job and mode); unknown keys are carried along unchanged.
struct ModelPreferences {
    using Table = QHash<QString, QString>;

    Table base;                     // job raw value -> model id
    QHash<QString, Table> overrides; // mode raw value -> (job raw value -> model id)

    // Equal when both tables hold the same pairs, in any order.
    friend bool operator==(const ModelPreferences&, const ModelPreferences&) = default;
};

} // namespace aurelin
