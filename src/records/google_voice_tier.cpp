#include "records/google_voice_tier.h"

#include <QString>

namespace aurelin {

GoogleVoiceTier googleVoiceTier(QStringView voiceName)
{
    const QString name = voiceName.toString().toLower();
    // Tested in this order: a name may carry more than one tier word.
    if (name.contains(u"chirp3-hd") || name.contains(u"chirp-hd")) {
        return GoogleVoiceTier::chirpHD;
    }
    if (name.contains(u"neural2")) {
        return GoogleVoiceTier::neural2;
    }
    if (name.contains(u"studio")) {
        return GoogleVoiceTier::studio;
    }
    if (name.contains(u"wavenet")) {
        return GoogleVoiceTier::wavenet;
    }
    return GoogleVoiceTier::standard;
}

} // namespace aurelin
