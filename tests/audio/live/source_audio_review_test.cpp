/*
 * Checks a buffer that gathers audio per capture channel, and the JSON form of a review result.
 * Audio is appended under a channel and taken out by claim, which hands over a channel's bytes
 * once; a channel that grows too long is excluded and gives up what it held. Both channels live in
 * one buffer object, but neither affects the other. The result tests go through toJson and
 * fromJson, which must agree on the fields, and expect JsonError for input that does not fit.
 */
#include "audio/live/source_audio_review_buffer.h"
#include "audio/live/source_audio_review_result.h"

#include "base/json.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

TEST(SourceAudioReviewBufferTest, AChannelPastTwoMinutesLosesItsAudio)
{
    // At 48,000 bytes a second, two minutes are 5,760,000 bytes. 5,000,000 + 760,000 lands exactly
    // on that limit and is still kept. The empty append must not create an entry for the
    // microphone.
    SourceAudioReviewBuffer review;
    review.append(QByteArray(5'000'000, 'a'), CaptureChannel::system);
    review.append(QByteArray(760'000, 'b'), CaptureChannel::system);
    review.append(QByteArray(), CaptureChannel::microphone);
    EXPECT_EQ(review.bytes.at(CaptureChannel::system).size(), 5'760'000);
    EXPECT_FALSE(review.bytes.contains(CaptureChannel::microphone));

    review.append(QByteArray(30'000, 'm'), CaptureChannel::microphone);
    // One byte over the limit drops the whole channel, not just the excess, and records it in
    // excluded. Later appends are ignored, so a claim finds nothing rather than a recording whose
    // start is missing.
    review.append(QByteArray(1, 'c'), CaptureChannel::system);
    EXPECT_FALSE(review.bytes.contains(CaptureChannel::system));
    EXPECT_EQ(review.excluded, std::set{CaptureChannel::system});
    review.append(QByteArray(10, 'd'), CaptureChannel::system);
    EXPECT_FALSE(review.bytes.contains(CaptureChannel::system));
    EXPECT_FALSE(review.claim(CaptureChannel::system).has_value());

    // The other channel goes on as before.
    EXPECT_EQ(review.claim(CaptureChannel::microphone), QByteArray(30'000, 'm'));
}

TEST(SourceAudioReviewBufferTest, AChannelIsClaimedOnceFromHalfASecond)
{
    SourceAudioReviewBuffer review;
    // Half a second is 24,000 bytes. At 23,999 the claim is refused at no cost: the bytes stay,
    // and one more byte lets the next claim succeed.
    review.append(QByteArray(23'999, 'a'), CaptureChannel::microphone);
    EXPECT_FALSE(review.claim(CaptureChannel::microphone).has_value());
    EXPECT_EQ(review.bytes.at(CaptureChannel::microphone).size(), 23'999);

    review.append(QByteArray(1, 'b'), CaptureChannel::microphone);
    EXPECT_EQ(review.claim(CaptureChannel::microphone), QByteArray(23'999, 'a') + 'b');
    EXPECT_FALSE(review.bytes.contains(CaptureChannel::microphone));
    EXPECT_EQ(review.claimed, std::set{CaptureChannel::microphone});

    // These bytes alone would be enough for a second claim, but a claimed channel stores nothing
    // more.
    review.append(QByteArray(48'000, 'c'), CaptureChannel::microphone);
    EXPECT_FALSE(review.bytes.contains(CaptureChannel::microphone));
    EXPECT_FALSE(review.claim(CaptureChannel::microphone).has_value());
    EXPECT_FALSE(review.claim(CaptureChannel::system).has_value());
}

TEST(SourceAudioReviewResultTest, JsonLeavesAnAbsentTranscriptOut)
{
    SourceAudioReviewResult result{QStringLiteral("gpt-4o-transcribe"), CaptureChannel::microphone, 42.5, 3.25,
                                   QStringLiteral("unaligned"), 3, std::nullopt};
    EXPECT_EQ(json::write(result.toJson()),
              QByteArray(R"({"audioSeconds":42.5,"changedSentences":3,"channel":"microphone","elapsedSeconds":3.25,)"
                         R"("model":"gpt-4o-transcribe","status":"unaligned"})"));
    EXPECT_EQ(SourceAudioReviewResult::fromJson(result.toJson()), result);

    result.transcript = QStringLiteral("今日はいい天気ですね。");
    EXPECT_EQ(json::string(result.toJson(), u"transcript"), result.transcript);
    EXPECT_EQ(SourceAudioReviewResult::fromJson(result.toJson()), result);
    // An explicit null reads as an absent transcript, and 3.0 is accepted as the integer 3.
    const SourceAudioReviewResult nullTranscript = SourceAudioReviewResult::fromJson(json::parseObject(
        R"({"audioSeconds":42.5,"changedSentences":3.0,"channel":"microphone","elapsedSeconds":3.25,)"
        R"("model":"gpt-4o-transcribe","status":"unaligned","transcript":null})"));
    EXPECT_EQ(nullTranscript.transcript, std::nullopt);
    EXPECT_EQ(nullTranscript.changedSentences, 3);
}

TEST(SourceAudioReviewResultTest, EveryKeyButTheTranscriptIsRequired)
{
    // The first document lacks audioSeconds; each of the others has one bad value: an unknown
    // channel, a fractional count, a null model, a transcript that is a number.
    const QByteArray documents[] = {
        R"({"changedSentences":0,"channel":"system","elapsedSeconds":1,"model":"m","status":"failed"})",
        R"({"audioSeconds":1,"changedSentences":0,"channel":"room","elapsedSeconds":1,"model":"m","status":"failed"})",
        R"({"audioSeconds":1,"changedSentences":0.5,"channel":"system","elapsedSeconds":1,"model":"m","status":"failed"})",
        R"({"audioSeconds":1,"changedSentences":0,"channel":"system","elapsedSeconds":1,"model":null,"status":"failed"})",
        R"({"audioSeconds":1,"changedSentences":0,"channel":"system","elapsedSeconds":1,"model":"m","status":"failed","transcript":7})",
    };
    for (const QByteArray& document : documents) {
        EXPECT_THROW((void)SourceAudioReviewResult::fromJson(json::parseObject(document)), JsonError) << document.constData();
    }
    EXPECT_THROW((void)SourceAudioReviewResult::fromJson(QJsonValue(3)), JsonError);
}

} // namespace
