/*
 * Finds the model id for a job by falling through layers: the mode's override, the base entry,
 * then the built-in id. set() trims what it stores, but resolving trims again, because the public
 * tables and fromJson can bring in ids with blanks around them. Saving writes both tables as one
 * JSON value; loading reads that value back or builds the preferences from two older settings.
 */
#include "records/model_preferences.h"

#include "base/app_error.h"
#include "base/json.h"
#include "base/text.h"
#include "base/user_defaults.h"

namespace aurelin {
namespace {

const QString defaultsKey = QStringLiteral("model_preferences");

// Trimmed of white space and line breaks; nothing when absent or blank.
std::optional<QString> trimmed(const std::optional<QString>& model)
{
    if (!model) {
        return std::nullopt;
    }
    QString result = text::trimmed(*model);
    // Blank counts as absent so that callers move on to the next layer: an override of "  " lets
    // the base entry win instead of giving an empty id.
    return result.isEmpty() ? std::nullopt : std::optional(std::move(result));
}

// Hands out the id as stored. resolved() and resolvedDefault() pass it through trimmed(), while
// stored() returns it untouched.
std::optional<QString> entry(const ModelPreferences::Table& table, ModelJob job)
{
    const auto found = table.constFind(toRaw(job));
    return found == table.cend() ? std::nullopt : std::optional(*found);
}

QJsonObject tableJson(const ModelPreferences::Table& table)
{
    QJsonObject object;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        object.insert(it.key(), it.value());
    }
    return object;
}

ModelPreferences::Table readTable(const QJsonObject& object)
{
    ModelPreferences::Table table;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The check must come before toString(), which turns a value of another type into an empty
        // string and would hide the error.
        if (!it.value().isString()) {
            throw JsonError(QStringLiteral("Expected to decode String but found another value for key %1").arg(it.key()));
        }
        table.insert(it.key(), it.value().toString());
    }
    return table;
}

} // namespace

QString ModelPreferences::resolved(ModelJob job, AppMode mode) const
{
    // A mode can have a table that lacks this job, so the override counts only when both lookups
    // succeed. With a base strongText of " gpt-4.1 " and an override table holding speech alone,
    // strongText goes on to resolvedDefault() and comes out as "gpt-4.1".
    if (const auto found = overrides.constFind(toRaw(mode)); found != overrides.cend()) {
        if (const auto model = trimmed(entry(*found, job))) {
            return *model;
        }
    }
    return resolvedDefault(job);
}

std::optional<QString> ModelPreferences::stored(ModelJob job, std::optional<AppMode> mode) const
{
    if (!mode) {
        return entry(base, job);
    }
    const auto found = overrides.constFind(toRaw(*mode));
    return found == overrides.cend() ? std::nullopt : entry(*found, job);
}

void ModelPreferences::set(const QString& model, ModelJob job, std::optional<AppMode> mode)
{
    const std::optional<QString> id = trimmed(model);
    // Shared by the base table and the mode's table. Inserting replaces an earlier id, and
    // removing a job that has no entry does nothing.
    const auto put = [&](Table& table) {
        if (id) {
            table.insert(toRaw(job), *id);
        } else {
            table.remove(toRaw(job));
        }
    };
    if (!mode) {
        put(base);
        return;
    }
    const QString modeKey = toRaw(*mode);
    // This is a copy, empty when the mode has no table yet; the change is lost unless the copy is
    // stored back below.
    Table table = overrides.value(modeKey);
    put(table);
    // An empty table left behind would make these preferences unequal to ones that never had the
    // override, and would be written out as an empty object.
    if (table.isEmpty()) {
        overrides.remove(modeKey);
    } else {
        overrides.insert(modeKey, table);
    }
}

QString ModelPreferences::resolvedDefault(ModelJob job) const
{
    return trimmed(entry(base, job)).value_or(builtInDefault(job));
}

bool ModelPreferences::hasOverrides(AppMode mode) const
{
    // Looks at entries, not at whether their ids are usable. value() returns an empty table for an
    // unknown mode and does not insert one.
    return !overrides.value(toRaw(mode)).isEmpty();
}

QString ModelPreferences::builtInDefault(ModelJob job)
{
    // This is the last layer of resolving, so a new job needs its own case here; without one it
    // would resolve to an empty id.
    switch (job) {
    case ModelJob::realtimeTranslate: return QStringLiteral("gpt-realtime-translate");
    case ModelJob::realtimeTranscribe: return QStringLiteral("gpt-transcribe");
    case ModelJob::fileTranscribe: return QStringLiteral("gpt-4o-mini-transcribe");
    case ModelJob::fastText: return QStringLiteral("gpt-4.1-mini");
    case ModelJob::strongText: return QStringLiteral("gpt-5");
    case ModelJob::coachAnswer: return QStringLiteral("gpt-4.1");
    case ModelJob::speech: return QStringLiteral("gpt-4o-mini-tts");
    }
    return {};
}

ModelPreferences ModelPreferences::migrating(const std::optional<QString>& strongText,
                                             const std::optional<QString>& realtimeTranscribe)
{
    ModelPreferences preferences;
    // An absent setting is passed as an empty string, which set() treats as a removal, so the
    // built-in id stays in force for that job.
    preferences.set(strongText.value_or(QString()), ModelJob::strongText);
    preferences.set(realtimeTranscribe.value_or(QString()), ModelJob::realtimeTranscribe);
    return preferences;
}

QJsonObject ModelPreferences::toJson() const
{
    QJsonObject modes;
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) {
        modes.insert(it.key(), tableJson(it.value()));
    }
    return {{QStringLiteral("base"), tableJson(base)}, {QStringLiteral("overrides"), modes}};
}

ModelPreferences ModelPreferences::fromJson(const QJsonObject& object)
{
    ModelPreferences preferences;
    preferences.base = readTable(json::requiredObject(object, u"base"));
    const QJsonObject modes = json::requiredObject(object, u"overrides");
    for (auto it = modes.begin(); it != modes.end(); ++it) {
        if (!it.value().isObject()) {
            throw JsonError(QStringLiteral("Expected to decode Dictionary but found another value for key %1").arg(it.key()));
        }
        preferences.overrides.insert(it.key(), readTable(it.value().toObject()));
    }
    return preferences;
}

void ModelPreferences::saveToDefaults(UserDefaults& defaults) const
{
    defaults.setData(defaultsKey, json::write(toJson()));
}

ModelPreferences ModelPreferences::loadFromDefaults(const UserDefaults& defaults)
{
    // Parsing and decoding both sit inside the try, so broken JSON and a wrong shape end the same
    // way. Other exceptions pass through to the caller.
    if (const auto data = defaults.data(defaultsKey)) {
        try {
            return fromJson(json::parseObject(*data));
        } catch (const JsonError&) {
            // Falls through to the legacy keys.
        }
    }
    // Once a readable table has been saved, these two keys are no longer consulted.
    return migrating(defaults.string(QStringLiteral("refine_model")),
                     defaults.string(QStringLiteral("realtime_transcribe_model")));
}

} // namespace aurelin
