/*
 * Creates runs, builds their display labels and converts them to and from JSON. A label joins
 * version and build and, except for an original run, adds the creation time formatted by ICU
 * through a per-thread cache. Conversion hands nested records to their own toJson and fromJson and
 * keeps absent optionals out of the object. Both directions must use the same keys and the same
 * date coding.
 */
#include "session/revalidation/revalidation_run.h"

#include "session/revalidation/revalidation_json.h"

#include <QLocale>
#include <QTimeZone>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <map>
#include <memory>
#include <utility>

namespace aurelin {
namespace {

// Returns null on failure; the caller then falls back to a fixed pattern.
std::unique_ptr<icu::DateTimePatternGenerator> makeGenerator(const icu::Locale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return generator;
}

// Abbreviated month, day, hour in the locale's cycle, minutes and seconds, no year. ICU
// objects are costly to make, so one formatter per locale and zone is kept for the thread.
icu::SimpleDateFormat* createdAtFormatter(const QString& localeID, const QString& timeZoneID)
{
    // Pattern generators depend on the locale alone, so several time zones share one. Being
    // thread-local, both caches need no lock, and a returned formatter must stay on the thread
    // that asked for it.
    thread_local std::map<QString, std::unique_ptr<icu::DateTimePatternGenerator>> generators;
    thread_local std::map<std::pair<QString, QString>, std::unique_ptr<icu::SimpleDateFormat>> formatters;

    // A miss inserts a null entry. If creation fails below, the entry stays null and the next call
    // tries again.
    auto& formatter = formatters[{localeID, timeZoneID}];
    if (formatter) {
        return formatter.get();
    }
    const icu::Locale locale(localeID.toUtf8().constData());
    auto& generator = generators[localeID];
    if (!generator) {
        generator = makeGenerator(locale);
    }
    UErrorCode status = U_ZERO_ERROR;
    // Used when no generator or pattern is available; it shows a 24-hour clock in every locale.
    icu::UnicodeString pattern = u"MMM d HH:mm:ss";
    if (generator) {
        // The j asks for the locale's preferred hour cycle, such as a 12-hour clock with AM/PM for
        // en_US.
        const icu::UnicodeString best = generator->getBestPattern(icu::UnicodeString(u"MMMdjms"), status);
        if (U_SUCCESS(status)) {
            pattern = best;
        }
    }
    // ICU calls do nothing when the status already holds a failure, so an error from
    // getBestPattern must be cleared or the formatter could not be built either.
    status = U_ZERO_ERROR;
    auto made = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    // The formatter takes ownership of the zone. For an ID it does not know, ICU returns a zone
    // that behaves like GMT, not null.
    made->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID.toStdString())));
    // The map keeps ownership; callers get a plain pointer and must not delete it.
    formatter = std::move(made);
    return formatter.get();
}

QString formatCreatedAt(Date date, const QString& localeID, const QString& timeZoneID)
{
    icu::SimpleDateFormat* formatter = createdAtFormatter(localeID, timeZoneID);
    if (!formatter) {
        return {};
    }
    icu::UnicodeString text;
    // UDate counts milliseconds since 1970 as a double, so 1.5 s becomes 1500.
    formatter->format(UDate(date.unixSeconds() * 1000.0), text);
    // Both string types hold UTF-16, so the units are copied without conversion. The length is
    // passed because the ICU buffer need not end in a null.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace

// The other fields keep their defaults, and the time line starts at the moment of creation until
// origin is changed.
RevalidationRun RevalidationRun::started(QUuid id, QUuid recordingID, Date createdAt)
{
    RevalidationRun run;
    run.id = id;
    run.recordingID = recordingID;
    run.createdAt = createdAt;
    run.origin = createdAt;
    return run;
}

QString RevalidationRun::label() const
{
    // Locale and zone are read on each call, so a changed system setting selects another cache
    // entry.
    return label(QLocale::system().name(), QString::fromUtf8(QTimeZone::systemTimeZoneId()));
}

// The result depends only on the run and the two IDs given, not on system settings.
QString RevalidationRun::label(const QString& localeID, const QString& timeZoneID) const
{
    const QString buildText = build.value_or(QStringLiteral("?"));
    if (status == Status::original) {
        // Without a version the build is left out as well, even if it is known.
        if (!version) {
            return QStringLiteral("原始现场 · 版本未记录");
        }
        return QStringLiteral("原始现场 · %1（%2）").arg(*version, buildText);
    }
    // Version 1.4 with build 210 gives "1.4（210）· " and then the time; if no formatter could be
    // made, nothing follows the dot. Passing all three texts to one arg call keeps a "%1" inside
    // the version from being replaced.
    return QStringLiteral("%1（%2）· %3")
        .arg(version.value_or(QStringLiteral("开发构建")), buildText, formatCreatedAt(createdAt, localeID, timeZoneID));
}

QJsonObject RevalidationRun::toJson() const
{
    QJsonObject object{
        {QStringLiteral("schemaVersion"), schemaVersion},
        {QStringLiteral("id"), json::toJson(id)},
        {QStringLiteral("recordingID"), json::toJson(recordingID)},
        {QStringLiteral("createdAt"), revalidation_json::toJson(createdAt)},
        {QStringLiteral("status"), json::toJson(status)},
        {QStringLiteral("inputKind"), inputKind},
        {QStringLiteral("inputDuration"), inputDuration},
        {QStringLiteral("timingDescription"), timingDescription},
        {QStringLiteral("hasArrivalTimes"), hasArrivalTimes},
        {QStringLiteral("origin"), revalidation_json::toJson(origin)},
        {QStringLiteral("lines"), revalidation_json::arrayOf(lines)},
        {QStringLiteral("metrics"), metrics.toJson()},
    };
    json::putIfPresent(object, QStringLiteral("version"), version);
    json::putIfPresent(object, QStringLiteral("build"), build);
    if (configuration) {
        object.insert(QStringLiteral("configuration"), configuration->toJson());
    }
    json::putIfPresent(object, QStringLiteral("inputSHA256"), inputSHA256);
    json::putIfPresent(object, QStringLiteral("connectionSeconds"), connectionSeconds);
    json::putIfPresent(object, QStringLiteral("elapsedSeconds"), elapsedSeconds);
    json::putIfPresent(object, QStringLiteral("maxInputLagSeconds"), maxInputLagSeconds);
    // The log takes its date coding from the caller; fromJson must pass the same one or the event
    // times would be misread.
    if (eventLog) {
        object.insert(QStringLiteral("eventLog"), eventLog->toJson(revalidation_json::dates));
    }
    json::putIfPresent(object, QStringLiteral("error"), error);
    // An empty list is not an absent one: it is written as [], while nullopt writes no key. The
    // same holds for the audio reviews below.
    if (diagnosticCodes) {
        object.insert(QStringLiteral("diagnosticCodes"), QJsonArray::fromStringList(*diagnosticCodes));
    }
    if (sourceAudioReviews) {
        object.insert(QStringLiteral("sourceAudioReviews"), revalidation_json::arrayOf(*sourceAudioReviews));
    }
    return object;
}

RevalidationRun RevalidationRun::fromJson(const QJsonValue& value)
{
    const QJsonObject object = revalidation_json::recordObject(value, "RevalidationRun");
    // Filled locally, so an exception from any field discards the whole run.
    RevalidationRun run;
    run.schemaVersion = json::requiredInteger(object, u"schemaVersion");
    run.id = json::requiredUuid(object, u"id");
    run.recordingID = json::requiredUuid(object, u"recordingID");
    run.createdAt = revalidation_json::requiredDate(object, u"createdAt");
    run.version = json::ifPresent(object, u"version", json::requiredString);
    run.build = json::ifPresent(object, u"build", json::requiredString);
    run.status = json::requiredEnum<Status>(object, u"status");
    // The lambda fits the record's fromJson, which takes a value, to the object-and-key form that
    // ifPresent calls.
    run.configuration = json::ifPresent(object, u"configuration", [](const QJsonObject& o, QStringView key) {
        return RevalidationConfiguration::fromJson(o.value(key));
    });
    run.inputKind = json::requiredString(object, u"inputKind");
    run.inputSHA256 = json::ifPresent(object, u"inputSHA256", json::requiredString);
    run.inputDuration = json::requiredNumber(object, u"inputDuration");
    run.connectionSeconds = json::ifPresent(object, u"connectionSeconds", json::requiredNumber);
    run.elapsedSeconds = json::ifPresent(object, u"elapsedSeconds", json::requiredNumber);
    run.maxInputLagSeconds = json::ifPresent(object, u"maxInputLagSeconds", json::requiredNumber);
    run.timingDescription = json::requiredString(object, u"timingDescription");
    run.hasArrivalTimes = json::requiredBool(object, u"hasArrivalTimes");
    run.origin = revalidation_json::requiredDate(object, u"origin");
    run.lines = revalidation_json::requiredList<RevalidationLine>(object, u"lines");
    run.eventLog = json::ifPresent(object, u"eventLog", [](const QJsonObject& o, QStringView key) {
        return TranscriptEventLog::fromJson(o.value(key), revalidation_json::dates);
    });
    // The metrics object itself is required, even for a run with nothing measured; only figures
    // inside it may be missing.
    run.metrics = RevalidationMetrics::fromJson(json::requiredObject(object, u"metrics"));
    run.error = json::ifPresent(object, u"error", json::requiredString);
    run.diagnosticCodes = json::ifPresent(object, u"diagnosticCodes", json::requiredStrings);
    // One review that fails to decode fails the run, not just the list.
    run.sourceAudioReviews = json::ifPresent(object, u"sourceAudioReviews", [](const QJsonObject& o, QStringView key) {
        return revalidation_json::requiredList<SourceAudioReviewResult>(o, key);
    });
    return run;
}

} // namespace aurelin
