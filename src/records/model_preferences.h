#pragma once

#include "records/enumerations.h"
#include "records/model_choice.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace aurelin {

class UserDefaults;

// The model table: one model id per job for every mode (base) and, per mode, overrides of
// single jobs. Keys are raw values (job and mode); unknown keys are carried along unchanged.
// Every model call asks resolved() for its id instead of naming one.
struct ModelPreferences {
    using Table = QHash<QString, QString>;

    Table base;                     // job raw value -> model id
    QHash<QString, Table> overrides; // mode raw value -> (job raw value -> model id)

    // The job's id in mode, trimmed: the mode's override, else the base entry, else the
    // built-in default. Never empty.
    [[nodiscard]] QString resolved(ModelJob job, AppMode mode) const;
    // The id stored for the job exactly as stored: the base entry without a mode, the mode's
    // override with one (the base is not consulted).
    [[nodiscard]] std::optional<QString> stored(ModelJob job, std::optional<AppMode> mode = std::nullopt) const;
    // Stores the trimmed id, or removes the entry when it is blank; a mode whose table becomes
    // empty is dropped.
    void set(const QString& model, ModelJob job, std::optional<AppMode> mode = std::nullopt);
    // What a mode without an override of the job uses: the trimmed base entry, else the default.
    [[nodiscard]] QString resolvedDefault(ModelJob job) const;
    [[nodiscard]] bool hasOverrides(AppMode mode) const;

    [[nodiscard]] static QString builtInDefault(ModelJob job);

    // Preferences built from the two legacy settings; absent or blank ones leave no entry.
    [[nodiscard]] static ModelPreferences migrating(const std::optional<QString>& strongText,
                                                    const std::optional<QString>& realtimeTranscribe);

    // {"base": {...}, "overrides": {mode: {...}}}.
    [[nodiscard]] QJsonObject toJson() const;
    // Strict: both keys required, every id a string. Throws JsonError.
    [[nodiscard]] static ModelPreferences fromJson(const QJsonObject& object);

    // Stored as JSON bytes under "model_preferences".
    void saveToDefaults(UserDefaults& defaults) const;
    // The stored table; when there is none or it does not read, the legacy keys "refine_model"
    // and "realtime_transcribe_model" migrated (not written back).
    [[nodiscard]] static ModelPreferences loadFromDefaults(const UserDefaults& defaults);

    // Equal when both tables hold the same pairs, in any order.
    friend bool operator==(const ModelPreferences&, const ModelPreferences&) = default;
};

} // namespace aurelin
