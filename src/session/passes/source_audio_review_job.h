#pragma once

#include "transcript/sentence.h"

#include <QByteArray>

#include <vector>

namespace aurelin {

// The work of one channel's review of its source audio after a session.
struct SourceAudioReviewJob {
    QByteArray pcm;                  // mono PCM16 little-endian at 24 kHz: 48,000 bytes a second
    std::vector<Sentence> sentences; // the channel's sentences with source text, as the review started
};

} // namespace aurelin
