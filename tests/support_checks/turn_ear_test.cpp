// The ear of the realtime fakes hears turns in the audio itself, as a service does: a turn ends on
// quiet counted in the audio's own samples, or at the end of the audio, never on how the audio
// was cut into deliveries nor on how late they came (a loaded machine's sound server delivers in
// bursts after holes).

#include "support/hearing_fakes.h"
#include "support/synthetic_pcm.h"
#include "support/wait.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <vector>

using namespace aurelin::testing;

namespace {

constexpr int rate = 24000;
constexpr double quietSeconds = 0.7;

qsizetype bytesOf(double seconds)
{
    return qsizetype(seconds * rate) * 2;
}

TEST(TurnEarTest, ATurnEndsOnTheAudiosOwnQuietOrItsEndAlone)
{
    struct Delivery {
        QByteArray pcm;
        int pieces = 1; // handed over in this many parts, the event loop run between them
    };
    struct Case {
        const char* name;
        std::vector<Delivery> audio;
        bool endsAudio;
        std::vector<bool> ended; // each turn's end: true when the audio's end ended it
        bool inTurn;
    };
    const QByteArray speech = tone(bytesOf(0.5));
    const Case cases[] = {
        {"speech, then the quiet that ends a turn", {{speech}, {silence(bytesOf(quietSeconds))}}, false, {false}, false},
        {"speech, then less quiet than that", {{speech}, {silence(bytesOf(quietSeconds - 0.1))}}, false, {}, true},
        {"the same audio in many small pieces",
         {{speech, 25}, {silence(bytesOf(quietSeconds - 0.1)), 35}, {speech, 25}, {silence(bytesOf(quietSeconds)), 35}},
         false,
         {false},
         false},
        {"speech whose audio ends", {{speech}}, true, {true}, false},
        {"quiet alone", {{silence(bytesOf(2))}}, true, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> ended;
        TurnEar ear(rate, quietSeconds, [&](bool stopped) { ended.push_back(stopped); });
        for (const Delivery& delivery : c.audio) {
            const qsizetype piece = delivery.pcm.size() / delivery.pieces / 2 * 2;
            for (qsizetype at = 0; at < delivery.pcm.size(); at += piece) {
                ear.hear(delivery.pcm.mid(at, piece));
                runQueuedCalls();
            }
        }
        if (c.endsAudio) {
            ear.end();
        }
        EXPECT_EQ(ended, c.ended);
        EXPECT_EQ(ear.inTurn(), c.inTurn);
    }
}

} // namespace
