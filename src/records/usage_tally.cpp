#include "records/usage_tally.h"

#include "base/json.h"
#include "base/text.h"
#include "records/pricing.h"
#include "records/translator_settings.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace aurelin {
namespace {

constexpr double perMillion = 1'000'000.0;

// A user rate of 0 or less counts as not set.
double userRate(double rate)
{
    return std::max(0.0, rate);
}

// --- JSON ---

QJsonObject spendToJson(const ModelSpend& spend)
{
    return QJsonObject{
        {QStringLiteral("inputTokens"), spend.inputTokens},
        {QStringLiteral("outputTokens"), spend.outputTokens},
        {QStringLiteral("characters"), spend.characters},
    };
}

QJsonObject spendMapToJson(const UsageTally::SpendByModel& spends)
{
    QJsonObject object;
    for (const auto& [model, spend] : spends) {
        object.insert(model, spendToJson(spend));
    }
    return object;
}

template <class Map>
QJsonObject numberMapToJson(const Map& map)
{
    QJsonObject object;
    for (const auto& [key, value] : map) {
        object.insert(key, value);
    }
    return object;
}

// Absent or null: the empty value; any other value must be of the right type.
qint64 integerOrZero(const QJsonObject& object, QStringView key)
{
    return json::ifPresent(object, key, json::requiredInteger).value_or(0);
}

QJsonObject objectOrEmpty(const QJsonObject& object, QStringView key)
{
    return json::ifPresent(object, key, json::requiredObject).value_or(QJsonObject());
}

qint64 integerValue(const QJsonValue& value)
{
    const auto integer = json::toInteger(value);
    if (!integer) {
        throw JsonError(QStringLiteral("Expected an integer"));
    }
    return *integer;
}

double numberValue(const QJsonValue& value)
{
    if (!value.isDouble()) {
        throw JsonError(QStringLiteral("Expected a number"));
    }
    return value.toDouble();
}

QJsonObject objectValue(const QJsonValue& value)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("Expected an object"));
    }
    return value.toObject();
}

ModelSpend spendFromJson(const QJsonValue& value)
{
    const QJsonObject object = objectValue(value);
    return ModelSpend{integerOrZero(object, u"inputTokens"), integerOrZero(object, u"outputTokens"),
                      integerOrZero(object, u"characters")};
}

UsageTally::SpendByModel spendMapFromJson(const QJsonObject& object)
{
    UsageTally::SpendByModel spends;
    for (auto it = object.begin(); it != object.end(); ++it) {
        spends.emplace(it.key(), spendFromJson(it.value()));
    }
    return spends;
}

// --- pricing ---

// The running sum of one estimate.
struct Pricer {
    double usd = 0;
    bool priced = false;
    QSet<QString> unpriced;

    void charge(double amount)
    {
        usd += amount;
        priced = true;
    }

    [[nodiscard]] UsageTally::Estimate result() const
    {
        QStringList models(unpriced.begin(), unpriced.end());
        models.sort();
        return UsageTally::Estimate{priced ? std::optional(usd) : std::nullopt, models};
    }
};

} // namespace

void UsageTally::add(Kind request, qint64 inputTokens, qint64 outputTokens, const std::optional<QString>& model,
                     qint64 characters)
{
    requests[toRaw(request)] += 1;
    this->inputTokens += inputTokens;
    this->outputTokens += outputTokens;
    if (!model || model->isEmpty()) {
        return;
    }
    for (ModelSpend* spend : {&byModel[*model], &byKind[toRaw(request)][*model]}) {
        spend->inputTokens += inputTokens;
        spend->outputTokens += outputTokens;
        spend->characters += characters;
    }
}

void UsageTally::addSourceAudioReview(const QString& model, double seconds)
{
    sourceReviewSecondsByModel[model] += seconds;
    add(Kind::transcription, 0, 0, model, 0);
}

qint64 UsageTally::totalRequests() const
{
    qint64 total = 0;
    for (const auto& [kind, count] : requests) {
        total += count;
    }
    return total;
}

UsageTally::Estimate UsageTally::estimate(const UsageRates& rates, const QStringList& realtimeModels) const
{
    Pricer pricer;

    if (realtimeSeconds > 0) {
        const double minutes = realtimeSeconds / 60;
        if (rates.realtimePerMinuteUSD > 0) {
            pricer.charge(minutes * rates.realtimePerMinuteUSD);
        } else {
            QSet<QString> seen;
            for (const QString& model : realtimeModels) {
                if (text::isBlank(model) || seen.contains(model)) {
                    continue;
                }
                seen.insert(model);
                const auto rate = Pricing::rate(model);
                if (rate && rate->perMinute > 0) {
                    pricer.charge(minutes * rate->perMinute);
                } else {
                    pricer.unpriced.insert(model);
                }
            }
        }
    }

    // The user's per-minute rate is for realtime audio only.
    for (const auto& [model, seconds] : sourceReviewSecondsByModel) {
        if (seconds <= 0) {
            continue;
        }
        const auto rate = Pricing::rate(model);
        if (rate && rate->perMinute > 0) {
            pricer.charge(seconds / 60 * rate->perMinute);
        } else {
            pricer.unpriced.insert(model);
        }
    }

    const double inputRate = userRate(rates.inputPerMillionUSD);
    const double outputRate = userRate(rates.outputPerMillionUSD);
    const bool userTokenRates = std::max(inputRate, outputRate) > 0;
    for (const auto& [model, spend] : byModel) {
        if (userTokenRates) {
            // User rates replace every built-in token price and charge no characters.
            pricer.charge(inputRate * double(spend.inputTokens) / perMillion
                          + outputRate * double(spend.outputTokens) / perMillion);
            continue;
        }
        const auto rate = Pricing::rate(model);
        if (!rate) {
            pricer.unpriced.insert(model);
            continue;
        }
        pricer.charge(rate->inputPerMillion * double(spend.inputTokens) / perMillion
                      + rate->outputPerMillion * double(spend.outputTokens) / perMillion
                      + rate->perMillionCharacters * double(spend.characters) / perMillion);
    }

    return pricer.result();
}

std::vector<UsageTally::Line> UsageTally::breakdown(const UsageRates& rates, const QStringList& realtimeModels) const
{
    std::vector<Line> lines;

    if (realtimeSeconds > 0) {
        UsageTally realtime;
        realtime.realtimeSeconds = realtimeSeconds;
        const Estimate priced = realtime.estimate(rates, realtimeModels);
        lines.push_back(Line{QStringLiteral("实时音频"), priced.usd, 0, 0, 0, priced.unpricedModels});
    }

    const QString transcriptionKey = toRaw(Kind::transcription);
    for (const auto& [kindKey, spends] : byKind) {
        UsageTally part;
        part.byModel = spends;
        if (kindKey == transcriptionKey) {
            part.sourceReviewSecondsByModel = sourceReviewSecondsByModel;
        }
        const Estimate priced = part.estimate(rates, realtimeModels);

        Line line;
        const auto kind = fromRaw<Kind>(kindKey);
        line.label = kind ? title(*kind) : kindKey;
        line.usd = priced.usd;
        const auto count = requests.find(kindKey);
        line.requests = count != requests.end() ? count->second : 0;
        for (const auto& [model, spend] : spends) {
            line.inputTokens += spend.inputTokens;
            line.outputTokens += spend.outputTokens;
        }
        line.unpricedModels = priced.unpricedModels;
        lines.push_back(std::move(line));
    }

    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        if (a.usd.has_value() != b.usd.has_value()) {
            return a.usd.has_value();
        }
        if (a.usd) {
            return *a.usd > *b.usd;
        }
        return a.inputTokens + a.outputTokens > b.inputTokens + b.outputTokens;
    });
    return lines;
}

QJsonObject UsageTally::toJson() const
{
    QJsonObject kinds;
    for (const auto& [kind, spends] : byKind) {
        kinds.insert(kind, spendMapToJson(spends));
    }
    return QJsonObject{
        {QStringLiteral("realtimeSeconds"), realtimeSeconds},
        {QStringLiteral("sourceReviewSecondsByModel"), numberMapToJson(sourceReviewSecondsByModel)},
        {QStringLiteral("inputTokens"), inputTokens},
        {QStringLiteral("outputTokens"), outputTokens},
        {QStringLiteral("requests"), numberMapToJson(requests)},
        {QStringLiteral("byModel"), spendMapToJson(byModel)},
        {QStringLiteral("byKind"), kinds},
    };
}

UsageTally UsageTally::fromJson(const QJsonValue& value)
{
    const QJsonObject object = objectValue(value);
    UsageTally tally;
    tally.realtimeSeconds = json::ifPresent(object, u"realtimeSeconds", json::requiredNumber).value_or(0);
    const QJsonObject reviews = objectOrEmpty(object, u"sourceReviewSecondsByModel");
    for (auto it = reviews.begin(); it != reviews.end(); ++it) {
        tally.sourceReviewSecondsByModel.emplace(it.key(), numberValue(it.value()));
    }
    tally.inputTokens = integerOrZero(object, u"inputTokens");
    tally.outputTokens = integerOrZero(object, u"outputTokens");
    const QJsonObject counts = objectOrEmpty(object, u"requests");
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        tally.requests.emplace(it.key(), integerValue(it.value()));
    }
    tally.byModel = spendMapFromJson(objectOrEmpty(object, u"byModel"));
    const QJsonObject kinds = objectOrEmpty(object, u"byKind");
    for (auto it = kinds.begin(); it != kinds.end(); ++it) {
        tally.byKind.emplace(it.key(), spendMapFromJson(objectValue(it.value())));
    }
    return tally;
}

QString title(UsageTally::Kind kind)
{
    using K = UsageTally::Kind;
    switch (kind) {
    case K::refine: return QStringLiteral("整句精修");
    case K::reverse: return QStringLiteral("中→日翻译");
    case K::provisional: return QStringLiteral("停顿临时翻译");
    case K::furigana: return QStringLiteral("假名注音");
    case K::suggestion: return QStringLiteral("助答建议");
    case K::transcription: return QStringLiteral("文件转写");
    case K::sourceRepair: return QStringLiteral("原文校准");
    case K::glossary: return QStringLiteral("术语表");
    case K::suggestionDraft: return QStringLiteral("助答草稿");
    case K::summary: return QStringLiteral("总结");
    case K::contextRepair: return QStringLiteral("上下文校准");
    case K::coach: return QStringLiteral("陪练");
    case K::speech: return QStringLiteral("老师语音");
    }
    return {};
}

ModelJob job(UsageTally::Kind kind, const TranslatorSettings& settings)
{
    using K = UsageTally::Kind;
    switch (kind) {
    case K::provisional:
    case K::suggestionDraft: return ModelJob::fastText;
    case K::suggestion:
        return settings.assist.pace == AssistSetup::Pace::considered ? ModelJob::strongText : ModelJob::fastText;
    case K::transcription: return ModelJob::fileTranscribe;
    case K::coach: return ModelJob::coachAnswer;
    case K::speech: return ModelJob::speech;
    case K::refine:
    case K::reverse:
    case K::furigana:
    case K::sourceRepair:
    case K::glossary:
    case K::summary:
    case K::contextRepair: return ModelJob::strongText;
    }
    return ModelJob::strongText;
}

} // namespace aurelin
