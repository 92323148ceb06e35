#pragma once

#include "session/coach/coach_fixture.h"
#include "support/fake_google_speech_service.h"

#include <QStringList>

namespace aurelin::testing {

// The teacher's voice on a view model whose speech goes to fake OpenAI and Google services and
// whose clips are queued on the fixture's recording player. OpenAI speaks each text as the
// bytes "clip:" + the text, so that a queued clip tells which segment it is.
class CoachVoiceTest : public CoachTest {
protected:
    // Three segments: Chinese, Japanese, Chinese.
    static inline const QString threeSegments = QStringLiteral("说「おはようございます」就可以。");

    CoachVoiceTest()
    {
        EXPECT_TRUE(google.listen());
        fixture.endpoints.googleTextToSpeech = ServiceEndpoint::fromUrl(google.baseUrl());
        remakeViewModel();
        vm->editSettings([](TranslatorSettings& settings) { settings.coach.wantsReadings = false; });
        openAI.setResponder(FakeOpenAIService::Endpoint::speech, [](const FakeHttpServer::Request& request) {
            FakeHttpServer::Response response;
            response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("audio/mpeg")));
            response.body = clip(request.json().value(u"input").toString());
            return response;
        });
    }

    [[nodiscard]] static QByteArray clip(const QString& text) { return "clip:" + text.toUtf8(); }

    [[nodiscard]] RecordingQueuePlayer& queue() const { return *fixture.coachQueue; }
    // The bytes of every clip queued so far, in order.
    [[nodiscard]] QList<QByteArray> queued() const
    {
        QList<QByteArray> contents;
        for (const auto& item : queue().inserted) {
            contents.push_back(item->content);
        }
        return contents;
    }
    // The texts OpenAI was asked to speak, in order.
    [[nodiscard]] QStringList openAISpoken() const
    {
        QStringList texts;
        for (const FakeHttpServer::Request& request : openAI.requests()) {
            if (request.path() == "/v1/audio/speech") {
                texts.push_back(request.json().value(u"input").toString());
            }
        }
        return texts;
    }
    [[nodiscard]] QStringList googleSpoken() const
    {
        QStringList texts;
        for (const FakeHttpServer::Request& request : google.requests()) {
            if (request.path() == "/v1/text:synthesize") {
                texts.push_back(request.json().value(u"input").toObject().value(u"text").toString());
            }
        }
        return texts;
    }

    // A card in the list, and stored in the recording when one is given.
    CoachReview showCard(const QString& answer, std::optional<QUuid> recordingID = std::nullopt)
    {
        const CoachReview card{QUuid::createUuid(), QStringLiteral("早上好怎么说"), answer, now()};
        vm->editCoachCards([&](std::vector<CoachReview>& cards) { cards.push_back(card); });
        if (recordingID) {
            library().updateRecording(*recordingID, false,
                                      [&](RecordingEntry& entry) { entry.coachCards.push_back(card); });
        }
        return card;
    }

    [[nodiscard]] static QString segmentKey(const QUuid& cardID, int index)
    {
        return QStringLiteral("speech-") + cardID.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral("-")
            + QString::number(index);
    }
    [[nodiscard]] std::optional<LaneRun> segmentRun(const QUuid& cardID, int index) const
    {
        return laneRun(segmentKey(cardID, index), LaneID::speech);
    }
    void waitForSegments(const QUuid& cardID, int count)
    {
        for (int index = 0; index < count; ++index) {
            waitForLaneRun(segmentKey(cardID, index), LaneID::speech);
        }
    }

    // The playing clip plays for seconds and ends; the player's end watch looks in between.
    void playOut(double seconds)
    {
        fixture.clock.advance(0.05);
        queue().playCurrentTo(seconds);
        fixture.clock.advance(0.05);
        queue().finishCurrent();
        fixture.clock.advance(0.05);
    }
    // Moves the clock on in small steps until condition holds (at most ten seconds).
    bool stepUntil(const std::function<bool()>& condition)
    {
        for (int step = 0; step < 1000 && !condition(); ++step) {
            fixture.clock.advance(0.01);
        }
        return condition();
    }

    FakeGoogleSpeechService google;
};

} // namespace aurelin::testing
