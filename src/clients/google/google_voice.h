#pragma once

#include "records/coach_speech.h"
#include "records/google_voice_tier.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace aurelin {

// One voice of Google text-to-speech, as listed by the service and kept in the voice cache.
struct GoogleVoice {
    using Tier = GoogleVoiceTier;

    QString name;              // the service's identifier, e.g. "ja-JP-Neural2-B"; also the id
    QString gender;            // "FEMALE", "MALE", ...; empty when the service gave none
    QStringList languageCodes; // possibly empty

    [[nodiscard]] const QString& id() const { return name; }

    // Whether one of the language codes (or, without any, the name) starts with "ja" for
    // Japanese, with "cmn" or "zh" for Chinese; case-sensitive.
    [[nodiscard]] bool speaks(SpeechSegment::Language language) const;
    [[nodiscard]] Tier tier() const { return googleVoiceTier(name); }

    // {"name", "gender", "languageCodes"}, all three required when reading; throws JsonError.
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static GoogleVoice fromJson(const QJsonObject& object);

    friend bool operator==(const GoogleVoice&, const GoogleVoice&) = default;
};

[[nodiscard]] size_t qHash(const GoogleVoice& voice, size_t seed = 0);

} // namespace aurelin
