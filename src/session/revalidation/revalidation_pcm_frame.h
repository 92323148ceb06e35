#pragma once

#include "records/enumerations.h"

#include <QByteArray>

namespace aurelin {

// One chunk of a session's realtime input as read back: when it arrived, seconds after the
// input's time zero, on which channel, and its PCM16 mono 24 kHz bytes.
struct RevalidationPCMFrame {
    double offset = 0;
    CaptureChannel channel = CaptureChannel::system;
    QByteArray pcm;

    friend bool operator==(const RevalidationPCMFrame&, const RevalidationPCMFrame&) = default;
};

} // namespace aurelin
