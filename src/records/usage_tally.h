#pragma once

#include "base/enum_raw.h"
#include "records/model_choice.h"
#include "records/usage_rates.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace aurelin {

struct TranslatorSettings;

// Tokens and characters spent on one model.
struct ModelSpend {
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 characters = 0; // of synthesised speech

    friend bool operator==(const ModelSpend&, const ModelSpend&) = default;
};

// What a session cost in outside model services: realtime audio seconds, reviewed audio
// seconds per model, tokens, requests per usage kind, and spend per model and per kind and
// model. Kinds are keyed by raw value, so keys a newer build wrote are kept and reported.
struct UsageTally {
    enum class Kind : std::uint8_t {
        refine,
        reverse,
        provisional,
        furigana,
        suggestion,
        transcription,
        sourceRepair,
        glossary,
        suggestionDraft,
        summary,
        contextRepair,
        coach,
        speech,
    };

    // One line of the breakdown; identified by its label.
    struct Line {
        QString label;
        std::optional<double> usd; // absent when nothing in the line could be priced
        qint64 requests = 0;
        qint64 inputTokens = 0;
        qint64 outputTokens = 0;
        QStringList unpricedModels;

        friend bool operator==(const Line&, const Line&) = default;
    };

    struct Estimate {
        std::optional<double> usd;  // absent when nothing could be priced
        QStringList unpricedModels; // sorted, each once

        friend bool operator==(const Estimate&, const Estimate&) = default;
    };

    using SpendByModel = std::map<QString, ModelSpend>;

    double realtimeSeconds = 0;
    std::map<QString, double> sourceReviewSecondsByModel;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    std::map<QString, qint64> requests;          // kind raw value -> count
    SpendByModel byModel;                        // model id -> spend
    std::map<QString, SpendByModel> byKind;      // kind raw value -> model id -> spend

    // One request of a kind; an absent or empty model counts only in the requests and totals.
    void add(Kind request, qint64 inputTokens, qint64 outputTokens, const std::optional<QString>& model,
             qint64 characters = 0);
    // Reviewed seconds of recorded audio, counted as one `transcription` request on the model.
    void addSourceAudioReview(const QString& model, double seconds);

    [[nodiscard]] qint64 totalRequests() const;

    // The cost in US dollars; user rates above 0 replace the built-in prices. `realtimeModels`
    // are the session's realtime model ids: the realtime seconds are charged once per distinct
    // priced one.
    [[nodiscard]] Estimate estimate(const UsageRates& rates, const QStringList& realtimeModels) const;
    // The estimate per usage kind, plus realtime audio; priced lines first, dearest first.
    [[nodiscard]] std::vector<Line> breakdown(const UsageRates& rates, const QStringList& realtimeModels) const;

    // Every key is written. A missing or null key is empty; a value of the wrong type anywhere
    // throws JsonError.
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static UsageTally fromJson(const QJsonValue& value);

    friend bool operator==(const UsageTally&, const UsageTally&) = default;
};

template <> struct EnumRaw<UsageTally::Kind> {
    static constexpr std::array raw{"refine",        "reverse",   "provisional",     "furigana", "suggestion",
                                    "transcription", "sourceRepair", "glossary",     "suggestionDraft",
                                    "summary",       "contextRepair", "coach",       "speech"};
};

// The Chinese title of a usage kind, as the debug report lists it.
[[nodiscard]] QString title(UsageTally::Kind kind);
// The model job a usage kind is billed to; answer suggestions follow the assist pace.
[[nodiscard]] ModelJob job(UsageTally::Kind kind, const TranslatorSettings& settings);

} // namespace aurelin
