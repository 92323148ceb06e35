#pragma once

#include "records/model_choice.h"
#include "records/pricing.h"
#include "records/translator_settings.h"

#include <QString>

#include <optional>
#include <vector>

namespace aurelin {

// The model table of the settings and assist pre-start sheets: per job the model that serves it
// in the active mode, the service that runs it, its price and what stops it from working.
class ModelWiring {
public:
    ModelWiring() = delete;

    struct Row {
        ModelJob job = ModelJob::realtimeTranslate;
        QString model;      // for the Google speech row: the Japanese Google voice name
        QString vendorName; // "OpenAI", "Gemini" or "Google 语音"
        std::optional<QString> price;
        std::optional<QString> problem;
        bool isOverridden = false; // the active mode has its own override of the job

        [[nodiscard]] QString id() const { return toRaw(job); }

        friend bool operator==(const Row&, const Row&) = default;
    };

    // Which keys the user has entered. The table does not read hasGoogle: the Google row looks at
    // the settings' own Google key.
    struct Keys {
        bool hasOpenAI = false;
        bool hasGemini = false;
        bool hasGoogle = false;
    };

    // The job's Chinese name in the table and the warnings about it.
    [[nodiscard]] static QString label(ModelJob job);

    // One row per job, in job order.
    [[nodiscard]] static std::vector<Row> rows(const TranslatorSettings& settings, Keys keys);
    // One line: the vendors when every job works, the problem when one does not, else how many
    // do not and which is first.
    [[nodiscard]] static QString summary(const std::vector<Row>& rows);
    // The price label: per minute, else per million characters, else per million tokens;
    // "（未核实）" appended for an unverified price. Nothing without a rate or a price.
    [[nodiscard]] static std::optional<QString> priceText(const std::optional<Pricing::Rate>& rate);
};

} // namespace aurelin
