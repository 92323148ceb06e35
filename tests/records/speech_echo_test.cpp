#include "records/speech_echo.h"

#include <gtest/gtest.h>

#include <limits>

using namespace aurelin;

namespace {

const Date speechEchoNow{800000000.0};

ResponseSuggestion speechEchoCard(double ageSeconds, const QStringList& replies)
{
    ResponseSuggestion suggestion;
    suggestion.id = QUuid::createUuid();
    suggestion.createdAt = speechEchoNow - ageSeconds;
    for (const QString& text : replies) {
        suggestion.replies.push_back(SuggestedReply{QUuid::createUuid(), text, QString()});
    }
    return suggestion;
}

TEST(SpeechEchoTest, RecentRepliesWindow)
{
    const std::vector<ResponseSuggestion> cards{
        speechEchoCard(200, {QStringLiteral("old")}),
        speechEchoCard(180, {QStringLiteral("edge a"), QStringLiteral("edge b")}),
        speechEchoCard(10, {QStringLiteral("new")}),
        speechEchoCard(-5, {QStringLiteral("future")}),
    };
    EXPECT_EQ(SpeechEcho::recentReplies(cards, speechEchoNow, 180), (QStringList{"edge a", "edge b", "new"}));
    EXPECT_EQ(SpeechEcho::recentReplies(cards, speechEchoNow, 90), (QStringList{"new"}));
    EXPECT_EQ(SpeechEcho::recentReplies(cards, speechEchoNow, 0), QStringList());
    EXPECT_EQ(SpeechEcho::recentReplies(cards, speechEchoNow, std::numeric_limits<double>::infinity()),
              (QStringList{"old", "edge a", "edge b", "new", "future"}));
}

TEST(SpeechEchoTest, RecentRepliesTakeTheNewestTwelveOfTheNewestTwelveCards)
{
    std::vector<ResponseSuggestion> cards;
    for (int i = 0; i < 14; ++i) {
        cards.push_back(speechEchoCard(14 - i, {QStringLiteral("c%1a").arg(i), QStringLiteral("c%1b").arg(i)}));
    }
    QStringList expected;
    for (int i = 8; i < 14; ++i) {
        expected << QStringLiteral("c%1a").arg(i) << QStringLiteral("c%1b").arg(i);
    }
    EXPECT_EQ(SpeechEcho::recentReplies(cards, speechEchoNow, 60), expected);

    // The two oldest cards fall outside the twelve newest even when the newest are empty.
    std::vector<ResponseSuggestion> sparse{speechEchoCard(30, {QStringLiteral("kept out")}), speechEchoCard(29, {QStringLiteral("also out")})};
    for (int i = 0; i < 12; ++i) {
        sparse.push_back(speechEchoCard(20, {}));
    }
    EXPECT_EQ(SpeechEcho::recentReplies(sparse, speechEchoNow, 60), QStringList());
}

TEST(SpeechEchoTest, IsRecentEcho)
{
    const QString reply = QStringLiteral("はい、前の会社では三年間バックエンドを担当していました。");
    struct Case {
        const char* name;
        QString heard;
        std::vector<ResponseSuggestion> cards;
        bool expected;
    };
    const Case cases[] = {
        {"read out verbatim", reply, {speechEchoCard(20, {reply})}, true},
        {"read out in part", QStringLiteral("前の会社では三年間バックエンドを"), {speechEchoCard(20, {QStringLiteral("別の答え"), reply})}, true},
        {"a question on another subject", QStringLiteral("チームの人数は何人でしたか"), {speechEchoCard(20, {reply})}, false},
        {"90 seconds after the card", reply, {speechEchoCard(90, {reply})}, true},
        {"91 seconds after the card", reply, {speechEchoCard(91, {reply})}, false},
        {"a reply of three characters never matches", QStringLiteral("三年間です"), {speechEchoCard(5, {QStringLiteral("三年間")})}, false},
        {"a heard line of three characters never matches", QStringLiteral("三年間。"),
         {speechEchoCard(5, {QStringLiteral("三年間です")})}, false},
        // The heard line covers the short reply but the reply is a small part of it: the
        // reply's own share passes, the smaller set's share passes.
        {"a short reply inside a long line", QStringLiteral("三年間です、それから大阪の支社に移りました"),
         {speechEchoCard(5, {QStringLiteral("三年間です")})}, true},
        // Shares half of the heard line's pairs but too little of the long reply's.
        {"a long reply barely touched", QStringLiteral("大阪の支社"), {speechEchoCard(5, {reply + QStringLiteral("大阪の支社")})}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeechEcho::isRecentEcho(c.heard, c.cards, speechEchoNow), c.expected) << c.name;
    }
}

TEST(SpeechEchoTest, OnlyTheTwelveNewestRepliesAreCompared)
{
    const QString reply = QStringLiteral("来月から新しいプロジェクトに参加します");
    std::vector<ResponseSuggestion> cards{speechEchoCard(30, {reply})};
    for (int i = 0; i < 12; ++i) {
        cards.push_back(speechEchoCard(20, {QStringLiteral("無関係な返事その%1").arg(i)}));
    }
    EXPECT_FALSE(SpeechEcho::isRecentEcho(reply, cards, speechEchoNow));
    cards.pop_back();
    EXPECT_TRUE(SpeechEcho::isRecentEcho(reply, cards, speechEchoNow));
}

} // namespace
