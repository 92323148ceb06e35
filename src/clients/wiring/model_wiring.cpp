#include "clients/wiring/model_wiring.h"

#include "base/text.h"

#include <QStringList>

#include <algorithm>

namespace aurelin {
namespace {

std::optional<QString> geminiProblem(ModelJob job, const QString& model, bool hasGemini)
{
    if (!hasGemini) {
        return QStringLiteral("没填 Gemini Key");
    }
    const bool streaming = model.endsWith(u"-live"); // case-sensitive, as the model ids are written
    switch (job) {
    case ModelJob::realtimeTranslate: return QStringLiteral("实时同传只有 OpenAI 有边听边译的端点");
    case ModelJob::realtimeTranscribe:
        return streaming ? std::nullopt : std::optional(QStringLiteral("实时原文要用带 -live 的流式模型"));
    case ModelJob::fileTranscribe:
        return streaming ? std::optional(QStringLiteral("文件转写要用不带 -live 的模型")) : std::nullopt;
    default: return std::nullopt;
    }
}

} // namespace

QString ModelWiring::label(ModelJob job)
{
    switch (job) {
    case ModelJob::realtimeTranslate: return QStringLiteral("实时同传");
    case ModelJob::realtimeTranscribe: return QStringLiteral("实时原文");
    case ModelJob::fileTranscribe: return QStringLiteral("文件转写");
    case ModelJob::fastText: return QStringLiteral("快档文本");
    case ModelJob::strongText: return QStringLiteral("精档文本");
    case ModelJob::coachAnswer: return QStringLiteral("陪练回答");
    case ModelJob::speech: return QStringLiteral("语音");
    }
    return {};
}

std::vector<ModelWiring::Row> ModelWiring::rows(const TranslatorSettings& settings, Keys keys)
{
    const AppMode mode = settings.activeMode;
    const bool googleSpeaks = !text::trimmed(settings.googleAPIKey).isEmpty() && settings.speechVendor == SpeechVendor::google;
    std::vector<Row> result;
    for (const ModelJob job : allCases<ModelJob>()) {
        Row row;
        row.job = job;
        row.model = settings.models.resolved(job, mode);
        row.isOverridden = !settings.models.stored(job, mode).value_or(QString()).isEmpty();
        if (job == ModelJob::speech && googleSpeaks) {
            row.model = settings.googleJapaneseVoice;
            row.vendorName = QStringLiteral("Google 语音");
            row.price = priceText(Pricing::rate(QStringLiteral("google:") + row.model.toLower()));
        } else if (text::trimmed(row.model).toLower().startsWith(u"gemini-")) {
            row.vendorName = QStringLiteral("Gemini");
            row.price = priceText(Pricing::rate(row.model));
            row.problem = geminiProblem(job, row.model, keys.hasGemini);
        } else {
            row.vendorName = QStringLiteral("OpenAI");
            row.price = priceText(Pricing::rate(row.model));
            if (!keys.hasOpenAI) {
                row.problem = QStringLiteral("没填 OpenAI Key");
            }
        }
        result.push_back(std::move(row));
    }
    return result;
}

QString ModelWiring::summary(const std::vector<Row>& rows)
{
    std::vector<const Row*> troubled;
    QStringList vendors;
    for (const Row& row : rows) {
        if (row.problem) {
            troubled.push_back(&row);
        }
        if (!vendors.contains(row.vendorName)) {
            vendors.append(row.vendorName);
        }
    }
    if (troubled.empty()) {
        std::sort(vendors.begin(), vendors.end());
        return vendors.join(QStringLiteral(" + ")) + QStringLiteral("，") + QString::number(rows.size())
            + QStringLiteral(" 项都能用");
    }
    if (troubled.size() == 1) {
        return label(troubled.front()->job) + QStringLiteral("：") + *troubled.front()->problem;
    }
    return QString::number(troubled.size()) + QStringLiteral(" 项用不了，第一项是「") + label(troubled.front()->job)
        + QStringLiteral("」");
}

std::optional<QString> ModelWiring::priceText(const std::optional<Pricing::Rate>& rate)
{
    if (!rate) {
        return std::nullopt;
    }
    QString label;
    if (rate->perMinute > 0) {
        label = u'$' + text::formatFixed(rate->perMinute, 3) + QStringLiteral("/分钟");
    } else if (rate->perMillionCharacters > 0) {
        label = u'$' + text::formatFixed(rate->perMillionCharacters, 0) + QStringLiteral("/百万字符");
    } else if (rate->inputPerMillion > 0 || rate->outputPerMillion > 0) {
        label = u'$' + text::formatFixed(rate->inputPerMillion, 2) + QStringLiteral(" / $")
            + text::formatFixed(rate->outputPerMillion, 2) + QStringLiteral(" 每百万 token");
    } else {
        return std::nullopt;
    }
    if (rate->unverified) {
        label += QStringLiteral("（未核实）");
    }
    return label;
}

} // namespace aurelin
