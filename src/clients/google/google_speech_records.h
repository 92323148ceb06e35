#pragma once

// The JSON bodies of Google text-to-speech. Unknown keys are ignored when decoding; a body that
// lacks a required key or holds a value of the wrong type fails to decode with JsonError.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace aurelin {

// Request body of "text:synthesize".
struct SynthesizeRequest {
    struct Input {
        QString text;
    };
    struct Voice {
        QString languageCode;
        QString name;
    };
    struct AudioConfig {
        QString audioEncoding;
        double speakingRate = 1.0;
    };

    Input input;
    Voice voice;
    AudioConfig audioConfig;

    // Compact JSON. Throws JsonError for a speaking rate that JSON cannot hold (not finite).
    [[nodiscard]] QByteArray encoded() const;
};

// Reply body of "text:synthesize".
struct SynthesizeResponse {
    QString audioContent; // Base64

    [[nodiscard]] static SynthesizeResponse decode(const QByteArray& body);
};

// Reply body of "voices".
struct VoiceListResponse {
    struct Voice {
        QString name;
        std::optional<QString> ssmlGender;
        std::optional<QStringList> languageCodes;
    };

    std::vector<Voice> voices; // required

    [[nodiscard]] static VoiceListResponse decode(const QByteArray& body);
};

// Error body of any call.
struct GoogleErrorEnvelope {
    struct Failure {
        QString message;
        std::optional<QString> status;
    };

    Failure error;

    [[nodiscard]] static GoogleErrorEnvelope decode(const QByteArray& body);
};

} // namespace aurelin
