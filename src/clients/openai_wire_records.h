#pragma once

// The JSON bodies the OpenAI REST API takes and gives. Keys are the API's own; absent optional
// fields are left out when encoding, and unknown keys are ignored when decoding. A body that
// lacks a required key or holds a value of the wrong type fails to decode with JsonError.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace aurelin {

// Request body of "responses": the whole prompt as one input text.
struct ResponsesRequest {
    struct Reasoning {
        QString effort;
        friend bool operator==(const Reasoning&, const Reasoning&) = default;
    };

    QString model;
    QString input;
    std::optional<double> temperature;
    std::optional<Reasoning> reasoning;

    // Throws JsonError for a temperature that JSON cannot hold (not finite).
    [[nodiscard]] QByteArray encoded() const;
};

// Reply body of "responses".
struct ResponsesResponse {
    struct ContentItem {
        std::optional<QString> text;
    };
    struct OutputItem {
        std::optional<std::vector<ContentItem>> content;
    };
    struct Usage {
        std::optional<qint64> inputTokens;  // "input_tokens"
        std::optional<qint64> outputTokens; // "output_tokens"
    };

    std::vector<OutputItem> output; // required
    std::optional<Usage> usage;

    // Every present text of every output item, in order, joined by "\n"; not trimmed.
    [[nodiscard]] QString outputText() const;
    // Input and output tokens, 0 where the reply has no count.
    [[nodiscard]] qint64 inputTokens() const;
    [[nodiscard]] qint64 outputTokens() const;

    [[nodiscard]] static ResponsesResponse decode(const QByteArray& body);
};

// Error body of any endpoint.
struct OpenAIErrorEnvelope {
    struct OpenAIError {
        QString message;
        std::optional<QString> type;
        std::optional<QString> code;
        std::optional<QString> param; // the request member it is about; read only when it is text
    };

    OpenAIError error;

    [[nodiscard]] static OpenAIErrorEnvelope decode(const QByteArray& body);
};

// Reply body of "audio/transcriptions".
struct TranscriptionResponse {
    QString text;

    [[nodiscard]] static TranscriptionResponse decode(const QByteArray& body);
};

// Request body of "audio/speech".
struct SpeechRequest {
    QString model;
    QString input;
    QString voice;
    QString instructions;
    QString responseFormat; // "response_format"
    std::optional<double> speed;

    // Throws JsonError for a speed that JSON cannot hold (not finite).
    [[nodiscard]] QByteArray encoded() const;
};

} // namespace aurelin
