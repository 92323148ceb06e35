#include "clients/realtime_transcription/transcription_audio_turn.h"

namespace aurelin {

bool TranscriptionAudioTurn::append(QByteArrayView pcm, const Measures& measures)
{
    bytes += pcm.size();
    const float peak = measures.peak(pcm);
    // While speech goes on, a quieter buffer still counts when it is not near silence; the level
    // is measured only then, as it costs a pass over the samples.
    const bool speech = continuingSpeech && peak >= continuingPeak
        ? peak >= speechPeak || measures.level(pcm) >= continuingLevel
        : peak >= speechPeak;

    if (speech) {
        heardSpeech = true;
        continuingSpeech = true;
        quietBytes = 0;
        return bytes >= minimumCommitBytes && bytes >= limit();
    }
    quietBytes += pcm.size();
    if (quietBytes >= quietEndBytes) {
        continuingSpeech = false;
        return heardSpeech && bytes >= minimumCommitBytes;
    }
    return heardSpeech && bytes >= minimumCommitBytes && bytes >= limit();
}

} // namespace aurelin
