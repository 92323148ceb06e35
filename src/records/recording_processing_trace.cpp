/*
 * Turns the milestone dates of one processing run into seconds from its start, names the stage
 * running at a given offset, and carries the trace to and from JSON. The time queries share one
 * rule: a milestone dated before startedAt counts as offset 0, so none of them returns a negative
 * time. They work only from the dates and never look at the texts, the summary or the error
 * message. Reading checks that keys and types are right but not that the dates make sense
 * together.
 */
#include "records/recording_processing_trace.h"

#include "base/json.h"
#include "base/text.h"

#include <algorithm>

namespace aurelin {

QString title(RecordingProcessingStage stage)
{
    switch (stage) {
    case RecordingProcessingStage::transcribing:
        return QStringLiteral("正在识别音频");
    case RecordingProcessingStage::translating:
        return QStringLiteral("正在翻译原文");
    case RecordingProcessingStage::summarizing:
        return QStringLiteral("正在生成概要总结");
    }
    // Reached only by a value outside the enumeration, such as a cast integer; the title is then a
    // null string.
    return {};
}
namespace {

// Gives SessionSummary::fromJson the (object, key) form of the readers passed to json::ifPresent,
// so the nested summary is read like the other optional values.
SessionSummary readSummary(const QJsonObject& object, QStringView key)
{
    return SessionSummary::fromJson(object.value(key));
}

} // namespace

double RecordingProcessingTrace::duration() const
{
    // Runs from the last milestone back to the first, so the latest in processing order decides,
    // even if an earlier one carries a later date. With the source ready at 4 s, the translation
    // at 9 s and nothing after, the result is 9.
    for (const auto& milestone : {finishedAt, summaryReadyAt, translationReadyAt, sourceReadyAt}) {
        if (milestone) {
            return std::max(0.0, milestone->secondsSince(startedAt));
        }
    }
    return 0;
}

std::vector<double> RecordingProcessingTrace::milestoneOffsets() const
{
    std::vector<double> offsets;
    // Absent milestones take no slot, so an index does not tell which milestone it belongs to:
    // source at 4 s and finish at 12 s give {4, 12}. The values follow milestone order and are not
    // sorted.
    for (const auto& milestone : {sourceReadyAt, translationReadyAt, summaryReadyAt, finishedAt}) {
        if (milestone) {
            offsets.push_back(std::max(0.0, milestone->secondsSince(startedAt)));
        }
    }
    return offsets;
}

std::optional<RecordingProcessingStage> RecordingProcessingTrace::stage(double offset) const
{
    // Before a milestone: it is absent or the offset has not reached it (raised to 0 when it
    // lies before the start).
    const auto before = [&](const std::optional<Date>& milestone) {
        return !milestone || offset < std::max(0.0, milestone->secondsSince(startedAt));
    };
    // Tested first because a run can finish with milestones missing, and the checks below would
    // then report a stage without end. With the source at 4 s, no translation and the finish at 6
    // s, offset 5 is translating and offset 7 is nothing.
    if (finishedAt && !before(finishedAt)) {
        return std::nullopt;
    }
    // The first milestone not yet reached names the stage, so these three tests must keep their
    // order. Reaching counts at equality: with milestones at 4, 9 and 12 s, offset 3 is
    // transcribing, 4 is already translating and 10 is summarizing.
    if (before(sourceReadyAt)) {
        return RecordingProcessingStage::transcribing;
    }
    if (before(translationReadyAt)) {
        return RecordingProcessingStage::translating;
    }
    if (before(summaryReadyAt)) {
        return RecordingProcessingStage::summarizing;
    }
    return std::nullopt;
}

QJsonObject RecordingProcessingTrace::toJson() const
{
    QJsonObject object{
        {QStringLiteral("startedAt"), json::toJson(startedAt)},
        {QStringLiteral("sourceText"), sourceText},
        {QStringLiteral("translatedText"), translatedText},
    };
    json::putIfPresent(object, QStringLiteral("sourceReadyAt"), sourceReadyAt);
    json::putIfPresent(object, QStringLiteral("translationReadyAt"), translationReadyAt);
    json::putIfPresent(object, QStringLiteral("summaryReadyAt"), summaryReadyAt);
    json::putIfPresent(object, QStringLiteral("finishedAt"), finishedAt);
    if (summary) {
        object.insert(QStringLiteral("summary"), summary->toJson());
    }
    json::putIfPresent(object, QStringLiteral("errorMessage"), errorMessage);
    return object;
}

RecordingProcessingTrace RecordingProcessingTrace::fromJson(const QJsonValue& value)
{
    // toObject() turns a non-object into an empty object, so without this check a wrong type would
    // be reported as a missing startedAt.
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("Expected a processing trace object"));
    }
    const QJsonObject object = value.toObject();
    RecordingProcessingTrace trace;
    trace.startedAt = json::requiredDate(object, u"startedAt");
    // The milestones are not checked against each other or against startedAt, which is why the
    // time queries limit each offset themselves.
    trace.sourceReadyAt = json::ifPresent(object, u"sourceReadyAt", json::requiredDate);
    trace.translationReadyAt = json::ifPresent(object, u"translationReadyAt", json::requiredDate);
    trace.summaryReadyAt = json::ifPresent(object, u"summaryReadyAt", json::requiredDate);
    trace.finishedAt = json::ifPresent(object, u"finishedAt", json::requiredDate);
    trace.sourceText = json::requiredString(object, u"sourceText");
    trace.translatedText = json::requiredString(object, u"translatedText");
    trace.summary = json::ifPresent(object, u"summary", readSummary);
    trace.errorMessage = json::ifPresent(object, u"errorMessage", json::requiredString);
    return trace;
}

bool operator==(const RecordingProcessingTrace& a, const RecordingProcessingTrace& b)
{
    // Compares field by field, so a field added to the struct must be added here as well as in
    // toJson and fromJson. The texts go through the canonical comparison instead of QString's own
    // ==.
    return a.startedAt == b.startedAt && a.sourceReadyAt == b.sourceReadyAt
        && a.translationReadyAt == b.translationReadyAt && a.summaryReadyAt == b.summaryReadyAt
        && a.finishedAt == b.finishedAt && text::canonicallyEqual(a.sourceText, b.sourceText)
        && text::canonicallyEqual(a.translatedText, b.translatedText) && a.summary == b.summary
        && text::canonicallyEqualOptional(a.errorMessage, b.errorMessage);
}

} // namespace aurelin
