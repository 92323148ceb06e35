/*
 * Decides which language a voice speaks and stores voices as JSON. Reading back demands the same
 * three keys that writing produces, including an empty gender or an empty code list.
 */
#include "clients/google/google_voice.h"

#include "base/json.h"

#include <QHashFunctions>
#include <QJsonArray>

namespace aurelin {

bool GoogleVoice::speaks(SpeechSegment::Language language) const
{
    // A voice listed without codes is judged by its name, which works because "ja-JP-Neural2-B"
    // begins like a code.
    const QStringList codes = languageCodes.isEmpty() ? QStringList{name} : languageCodes;
    for (const QString& code : codes) {
        const bool matches = language == SpeechSegment::Language::japanese
            ? code.startsWith(u"ja")
            : code.startsWith(u"cmn") || code.startsWith(u"zh");
        if (matches) {
            return true;
        }
    }
    return false;
}

QJsonObject GoogleVoice::toJson() const
{
    return {{QStringLiteral("name"), name},
            {QStringLiteral("gender"), gender},
            {QStringLiteral("languageCodes"), QJsonArray::fromStringList(languageCodes)}};
}

GoogleVoice GoogleVoice::fromJson(const QJsonObject& object)
{
    return {json::requiredString(object, u"name"), json::requiredString(object, u"gender"),
            json::requiredStrings(object, u"languageCodes")};
}

size_t qHash(const GoogleVoice& voice, size_t seed)
{
    // Covers the same three fields that operator== compares, so equal voices have equal hashes.
    return qHashMulti(seed, voice.name, voice.gender, voice.languageCodes);
}

} // namespace aurelin
