/*
 * Builds the rows and the short figures of a lane card as ready display text. plan() turns the
 * sentence's stored parts into tagged rows, naming a lane where a run belongs to the row, while
 * cost() and totalCost() put runs and prices into words. Nothing is kept between calls, so a
 * result follows from the arguments alone.
 */
#include "views/lanes/lane_card_rules.h"

#include "base/text.h"
#include "base/uuid_text.h"

#include <cmath>

namespace aurelin {

QString LaneCardRules::key(const Sentence& sentence)
{
    return uuidText(sentence.id.raw);
}

// A sentence with one repaired revision and one refined translation gives three rows: the dimmed
// live text, the sourceRepair row and the sentenceTranslation row.
std::vector<LaneCardRules::Row> LaneCardRules::plan(const Sentence& sentence)
{
    std::vector<Row> rows;
    // The live text comes first and is dimmed once a revision exists. It names no lane, so no run
    // is tied to it.
    rows.push_back({QStringLiteral("实时"), sentence.text, !sentence.revisions.empty(), std::nullopt, false});
    for (const SourceRevision& revision : sentence.revisions) {
        switch (revision.origin) {
        case SourceRevisionOrigin::repaired:
            rows.push_back({QStringLiteral("原文校准"), revision.text, false, LaneID::sourceRepair, false});
            break;
        case SourceRevisionOrigin::contextual:
            rows.push_back({QStringLiteral("上下文校准"), revision.text, false, LaneID::contextRepair, false});
            break;
        }
    }
    for (const Translation& translation : sentence.translations) {
        // Three origins share the sentenceTranslation lane; provisional text has a lane of its own
        // and is dimmed. An origin without a case gets no row.
        switch (translation.origin) {
        case TranslationOrigin::streamed:
            rows.push_back(
                {QStringLiteral("实时译文（无原文）"), translation.text, false, LaneID::sentenceTranslation, false});
            break;
        case TranslationOrigin::refined:
            rows.push_back({QStringLiteral("整句翻译"), translation.text, false, LaneID::sentenceTranslation, false});
            break;
        case TranslationOrigin::reverseToJapanese:
            rows.push_back({QStringLiteral("中→日翻译"), translation.text, false, LaneID::sentenceTranslation, false});
            break;
        case TranslationOrigin::provisional:
            rows.push_back(
                {QStringLiteral("停顿临时翻译"), translation.text, true, LaneID::provisionalTranslation, false});
            break;
        }
    }
    if (sentence.translationFailure) {
        rows.push_back({QStringLiteral("翻译失败"), *sentence.translationFailure, false, std::nullopt, true});
    }
    return rows;
}

QString LaneCardRules::offset(Date startedAt, Date first)
{
    double seconds = startedAt.secondsSince(first);
    // A broken or absurd date reads as the start rather than overflowing the conversion.
    if (!std::isfinite(seconds) || seconds > 1e7) {
        // NaN needs the isfinite test, since comparing it with 1e7 gives false.
        seconds = 0;
    }
    // Fractions are dropped and a start slightly before the first is held at 0. 125.9 seconds read
    // 2:05; there is no hour part, so 3725 read 62:05.
    const qint64 whole = std::max<qint64>(0, qint64(std::trunc(seconds)));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString LaneCardRules::offset(const Sentence& sentence, const SnapshotList<Sentence>& sentences)
{
    if (sentences.empty()) {
        return {};
    }
    return offset(sentence.startedAt, sentences.front().startedAt);
}

QString LaneCardRules::cost(const LaneRun* run, const TranslatorSettings& settings)
{
    if (!run) {
        return {};
    }
    QString text = text::formatFixed(run->finishedAt.secondsSince(run->startedAt), 1) + QStringLiteral(" s");
    const std::optional<double> price = run->estimatedUSD(settings);
    if (price && *price > 0) {
        text += QStringLiteral(" · $") + text::formatFixed(*price, 4);
    }
    return text;
}

std::optional<QString> LaneCardRules::totalCost(const Runs& runs, const TranslatorSettings& settings)
{
    if (runs.empty()) {
        return std::nullopt;
    }
    double total = 0;
    for (const auto& [lane, run] : runs) {
        // An unpriced run adds 0 but still counts: runs priced 0.001, 0.002 and not at all give
        // 0.003 and a count of 3.
        total += run.estimatedUSD(settings).value_or(0);
    }
    const QString count = QString::number(runs.size());
    if (total > 0) {
        return count + QStringLiteral(" 次调用 · $") + text::formatFixed(total, 4);
    }
    return count + QStringLiteral(" 次调用");
}

} // namespace aurelin
