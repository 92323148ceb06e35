/*
 * Exercises the choice of a model for each job, from lookup through editing to storage. A lookup
 * tries the mode's override, then the base table, then the built-in default, with blank entries
 * treated as absent at each step. set() edits one table at a time, saveToDefaults() writes both
 * under one key, and loadFromDefaults() reads them back or falls back to the older single-model
 * keys. Tests that touch storage each use their own TempSupport.
 */
#include "records/model_preferences.h"

#include "base/json.h"
#include "support/temp_support.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// The defaults key under which the saved table lives; the storage tests read and write it directly
// to get past the class.
const QString key = QStringLiteral("model_preferences");

// Builds a table straight from strings, without the trimming that set() does, so tests can also
// plant blank or padded entries.
ModelPreferences::Table table(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    ModelPreferences::Table result;
    for (const auto& [job, model] : entries) {
        result.insert(QString::fromUtf8(job), QString::fromUtf8(model));
    }
    return result;
}

TEST(ModelPreferencesTest, EmptyTablesResolveEveryJobToItsDefaultInEveryMode)
{
    const std::pair<ModelJob, const char*> defaults[] = {
        {ModelJob::realtimeTranslate, "gpt-realtime-translate"}, {ModelJob::realtimeTranscribe, "gpt-transcribe"},
        {ModelJob::fileTranscribe, "gpt-4o-mini-transcribe"},    {ModelJob::fastText, "gpt-4.1-mini"},
        {ModelJob::strongText, "gpt-5"},                          {ModelJob::coachAnswer, "gpt-4.1"},
        {ModelJob::speech, "gpt-4o-mini-tts"},
    };
    const ModelPreferences empty;
    // With nothing stored, the mode must make no difference, so each default is checked once on
    // its own and once for each mode.
    for (const auto& [job, model] : defaults) {
        EXPECT_EQ(empty.resolvedDefault(job), QString::fromUtf8(model));
        for (AppMode mode : allCases<AppMode>()) {
            EXPECT_EQ(empty.resolved(job, mode), QString::fromUtf8(model)) << qPrintable(toRaw(job)) << qPrintable(toRaw(mode));
        }
    }
}

TEST(ModelPreferencesTest, OverrideThenBaseThenDefault)
{
    ModelPreferences p;
    // Assigned directly because set() would trim or drop these values. Stored data can hold them,
    // and lookups have to cope.
    p.base = table({{"fastText", " gpt-4.1 "}, {"strongText", "   "}, {"coachAnswer", "gpt-5-mini"}});
    p.overrides.insert(QStringLiteral("assist"), table({{"fastText", "gpt-5-mini\n"}, {"coachAnswer", " "}}));

    struct Case {
        ModelJob job;
        AppMode mode;
        const char* expected;
    };
    const Case cases[] = {
        {ModelJob::fastText, AppMode::interpret, "gpt-4.1"},   // base, trimmed
        {ModelJob::fastText, AppMode::assist, "gpt-5-mini"},   // the mode's own override
        {ModelJob::strongText, AppMode::assist, "gpt-5"},      // blank base counts as absent
        {ModelJob::coachAnswer, AppMode::assist, "gpt-5-mini"}, // blank override falls back to the base
        {ModelJob::speech, AppMode::coach, "gpt-4o-mini-tts"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(p.resolved(c.job, c.mode), QString::fromUtf8(c.expected)) << qPrintable(toRaw(c.job));
    }
    // resolvedDefault() is not just the built-in value: it consults the base table first and
    // leaves out only the overrides. The padded " gpt-4.1 " wins for fastText, while the blank
    // strongText falls through to gpt-5.
    EXPECT_EQ(p.resolvedDefault(ModelJob::fastText), QStringLiteral("gpt-4.1"));
    EXPECT_EQ(p.resolvedDefault(ModelJob::strongText), QStringLiteral("gpt-5"));

    // stored() gives entries exactly as stored and never mixes base and override.
    EXPECT_EQ(p.stored(ModelJob::fastText), QStringLiteral(" gpt-4.1 "));
    EXPECT_EQ(p.stored(ModelJob::fastText, AppMode::assist), QStringLiteral("gpt-5-mini\n"));
    EXPECT_EQ(p.stored(ModelJob::fastText, AppMode::interpret), std::nullopt);
    // The base does have a strongText entry, a blank one, yet asking for the assist mode gives
    // nullopt because only that mode's own table is looked at.
    EXPECT_EQ(p.stored(ModelJob::strongText, AppMode::assist), std::nullopt);
    EXPECT_EQ(p.stored(ModelJob::speech), std::nullopt);
    EXPECT_TRUE(p.hasOverrides(AppMode::assist));
    EXPECT_FALSE(p.hasOverrides(AppMode::coach));
}

TEST(ModelPreferencesTest, SetTrimsStoresAndRemoves)
{
    ModelPreferences p;
    p.set(QStringLiteral("  gpt-4.1\t"), ModelJob::strongText);
    p.set(QStringLiteral(" gpt-5-mini "), ModelJob::fastText, AppMode::assist);
    // Stays untouched until the end, so the last hasOverrides() check shows that clearing other
    // modes left this one alone.
    p.set(QStringLiteral("gpt-4o"), ModelJob::coachAnswer, AppMode::coach);
    EXPECT_EQ(p.base, table({{"strongText", "gpt-4.1"}}));
    EXPECT_EQ(p.overrides.value(QStringLiteral("assist")), table({{"fastText", "gpt-5-mini"}}));

    // The only override of a mode set blank: the mode leaves the table.
    p.set(QStringLiteral(" \u3000"), ModelJob::fastText, AppMode::assist);
    // Dropping the emptied inner table keeps equality meaningful: a leftover empty "assist" would
    // make this differ from preferences that never had an override.
    EXPECT_FALSE(p.overrides.contains(QStringLiteral("assist")));
    EXPECT_FALSE(p.hasOverrides(AppMode::assist));
    EXPECT_EQ(p.resolved(ModelJob::fastText, AppMode::assist), QStringLiteral("gpt-4.1-mini"));

    // A null string removes the entry just as a blank one does, so there is no separate call for
    // clearing a choice.
    p.set(QString(), ModelJob::strongText);
    EXPECT_TRUE(p.base.isEmpty());
    p.set(QString(), ModelJob::speech, AppMode::interpret); // removing what is not there adds no empty table
    EXPECT_FALSE(p.overrides.contains(QStringLiteral("interpret")));
    EXPECT_TRUE(p.hasOverrides(AppMode::coach));

    // Forcing a job for the rest of a session: base and the active mode both set.
    p.set(QStringLiteral("gpt-4o-transcribe"), ModelJob::realtimeTranscribe);
    // Setting the base alone would not be enough in general, since an override already held by the
    // active mode would hide it.
    p.set(QStringLiteral("gpt-4o-transcribe"), ModelJob::realtimeTranscribe, AppMode::coach);
    for (AppMode mode : allCases<AppMode>()) {
        EXPECT_EQ(p.resolved(ModelJob::realtimeTranscribe, mode), QStringLiteral("gpt-4o-transcribe"));
    }
}

TEST(ModelPreferencesTest, MigratingLegacySettings)
{
    struct Case {
        std::optional<QString> strong;
        std::optional<QString> realtime;
        ModelPreferences::Table expected;
    };
    // Absent and blank old settings both add nothing. In the third row the blank strong model is
    // dropped while " gpt-4o-transcribe\n" is trimmed and kept under realtimeTranscribe.
    const Case cases[] = {
        {std::nullopt, std::nullopt, {}},
        {QStringLiteral("gpt-4.1"), std::nullopt, table({{"strongText", "gpt-4.1"}})},
        {QStringLiteral(" "), QStringLiteral(" gpt-4o-transcribe\n"), table({{"realtimeTranscribe", "gpt-4o-transcribe"}})},
        {QStringLiteral("o3"), QStringLiteral("x"), table({{"strongText", "o3"}, {"realtimeTranscribe", "x"}})},
    };
    for (const auto& c : cases) {
        const ModelPreferences migrated = ModelPreferences::migrating(c.strong, c.realtime);
        EXPECT_EQ(migrated.base, c.expected);
        // The old settings knew no modes, so they may fill only the base table.
        EXPECT_TRUE(migrated.overrides.isEmpty());
    }
}

TEST(ModelPreferencesTest, SavedTableLoadsBackInTheNextLaunch)
{
    aurelin::testing::TempSupport support;
    ModelPreferences p;
    p.set(QStringLiteral("gpt-4.1"), ModelJob::coachAnswer, AppMode::coach);
    // Inserted directly because set() takes a ModelJob and cannot name a job this build does not
    // know.
    p.base.insert(QStringLiteral("futureJob"), QStringLiteral("kept")); // unknown keys ride along
    p.overrides.insert(QStringLiteral("futureMode"), table({{"fastText", "m"}}));
    p.saveToDefaults(support.defaults());

    // Reopening the defaults reads what was really stored rather than values held by the first
    // object. The ASSERT stops the test here if nothing was saved, since the optional is
    // dereferenced next.
    const auto stored = support.reopenDefaults().data(key);
    ASSERT_TRUE(stored);
    const QJsonObject object = json::parseObject(*stored);
    EXPECT_EQ(object.value(QStringLiteral("base")).toObject(), (QJsonObject{{QStringLiteral("futureJob"), QStringLiteral("kept")}}));
    EXPECT_EQ(object.value(QStringLiteral("overrides")).toObject().value(QStringLiteral("coach")).toObject(),
              (QJsonObject{{QStringLiteral("coachAnswer"), QStringLiteral("gpt-4.1")}}));
    EXPECT_EQ(ModelPreferences::loadFromDefaults(support.reopenDefaults()), p);
}

TEST(ModelPreferencesTest, UnreadableTableFallsBackToTheLegacyKeysWithoutWritingBack)
{
    // One bad part discards the whole table; nothing is salvaged from it. In the first row the
    // base is well formed, but with "overrides" missing its gpt-5 for fastText must not appear in
    // the result.
    const std::pair<const char*, QByteArray> unreadable[] = {
        {"no overrides", R"({"base":{"fastText":"gpt-5"}})"},
        {"no base", R"({"overrides":{}})"},
        {"id not a string", R"({"base":{"fastText":5},"overrides":{}})"},
        {"mode not an object", R"({"base":{},"overrides":{"coach":"gpt-4.1"}})"},
        {"null base", R"({"base":null,"overrides":{}})"},
        {"not JSON", "gpt-4.1"},
        {"an array", "[]"},
    };
    for (const auto& [name, bytes] : unreadable) {
        aurelin::testing::TempSupport support;
        support.defaults().setData(key, bytes);
        // The old key feeds strongText. Its value differs from the built-in gpt-5, so the result
        // can only have come from this key.
        support.defaults().setString(QStringLiteral("refine_model"), QStringLiteral("gpt-4.1"));
        const ModelPreferences loaded = ModelPreferences::loadFromDefaults(support.defaults());
        EXPECT_EQ(loaded.base, table({{"strongText", "gpt-4.1"}})) << name;
        EXPECT_TRUE(loaded.overrides.isEmpty()) << name;
        // Loading must leave the unreadable bytes in place, so that merely starting up does not
        // destroy a table that could still be recovered.
        EXPECT_EQ(support.reopenDefaults().data(key), bytes) << name;
    }

    aurelin::testing::TempSupport support;
    support.defaults().setString(QStringLiteral("realtime_transcribe_model"), QStringLiteral("gpt-4o-transcribe"));
    // The text would parse as a valid empty table. If it were accepted, base would be empty
    // instead of holding the old realtime model.
    support.defaults().setString(key, QStringLiteral(R"({"base":{},"overrides":{}})")); // a string is not data
    EXPECT_EQ(ModelPreferences::loadFromDefaults(support.defaults()).base,
              table({{"realtimeTranscribe", "gpt-4o-transcribe"}}));
    // With neither the table nor an old key present, loading gives empty preferences. The
    // temporary TempSupport lives until the end of the full expression, so its defaults stay valid
    // during the call.
    EXPECT_EQ(ModelPreferences::loadFromDefaults(aurelin::testing::TempSupport().defaults()), ModelPreferences());
}

} // namespace
