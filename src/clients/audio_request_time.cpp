#include "clients/audio_request_time.h"

#include <algorithm>

namespace aurelin {

double AudioRequestTime::seconds(qint64 bytes, bool waitsForAudio) const
{
    const double work = waitsForAudio ? std::max(0.0, audioSeconds) * workPerAudioSecond : 0;
    return floorSeconds + double(std::max<qint64>(0, bytes)) / slowestUpload + work;
}

HttpExchange::Limit AudioRequestTime::limit(qint64 bytes, bool waitsForAudio) const
{
    return {clock, seconds(bytes, waitsForAudio)};
}

} // namespace aurelin
