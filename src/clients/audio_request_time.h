#pragma once

#include "clients/http_exchange.h"

#include <QtGlobal>

namespace aurelin {

class Clock;

// How long one request that carries a whole audio file may take. The service answers only once
// it has worked through the audio and sends nothing meanwhile, so an inactivity time-out would
// cut every long file off; this bound grows with the audio's length and with the bytes to send,
// and is counted on the clock from the start of the request.
struct AudioRequestTime {
    static constexpr double floorSeconds = 60;
    // The service's work per second of audio, allowed for generously.
    static constexpr double workPerAudioSecond = 0.5;
    // The slowest upload still allowed for, in bytes per second.
    static constexpr double slowestUpload = 32 * 1024;

    Clock* clock = nullptr;
    double audioSeconds = 0; // 0 when not known

    // floorSeconds, plus the upload of bytes at the slowest rate, plus the work on the audio when
    // the reply waits for it (an upload that only stores the file does not).
    [[nodiscard]] double seconds(qint64 bytes, bool waitsForAudio = true) const;
    // The bound as the exchange takes it; the request itself then has no time-out of its own.
    [[nodiscard]] HttpExchange::Limit limit(qint64 bytes, bool waitsForAudio = true) const;
};

} // namespace aurelin
