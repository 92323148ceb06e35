/*
 * Exercises three things: decoding the hub's state JSON, fetching that state over HTTP, and
 * reading and writing the local ASR policy in the user defaults. The decoding tests call decode
 * directly, with no server. The fetch tests run a real client against a fake hub that the fixture
 * starts before each test, and look at both the outcome and the request the hub recorded. An
 * outcome carries either a value or the kind of error that ended the call, so a test asserts which
 * one is present before reading it.
 */
#include "clients/local/corvane_hub_status_client.h"

#include "clients/client_outcome.h"
#include "clients/local/local_asr_policy.h"
#include "support/closed_port.h"
#include "support/fake_corvane_hub.h"
#include "support/temp_support.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

using Response = FakeHttpServer::Response;

TEST(CorvaneHubStatusTest, TheStateReadsWhatTheSheetShows)
{
    // activeASR is nullopt where the state is valid but names no active ASR profile. The last
    // three rows reach that in three ways: no "active" member, a null one, and one that holds only
    // "tts".
    struct Case {
        const char* body;
        bool audio;
        std::optional<QString> activeASR;
    };
    const Case cases[] = {
        {R"({"services":{"audio":true,"llm":false},"profiles":{"active":{"asr":"sensevoice-small","tts":"x"}},"v":2})", true,
         QStringLiteral("sensevoice-small")},
        {R"({"services":{"audio":false},"profiles":{}})", false, std::nullopt},
        {R"({"services":{"audio":true},"profiles":{"active":null}})", true, std::nullopt},
        {R"({"services":{"audio":true},"profiles":{"active":{"tts":"x"}}})", true, std::nullopt},
    };
    for (const Case& c : cases) {
        const CorvaneHubStatus status = CorvaneHubStatus::decode(c.body);
        EXPECT_EQ(status.services.audio, c.audio) << c.body;
        EXPECT_EQ(status.activeASR(), c.activeASR) << c.body;
    }
}

TEST(CorvaneHubStatusTest, StatesWithoutTheRequiredMembersDoNotDecode)
{
    // Each body breaks one rule: "services", its "audio" member and "profiles" must be there,
    // "audio" must be a bool, and "active" must be an object whose "asr" is a string. An absent
    // "active" is fine, but a wrongly typed one throws.
    for (const char* body : {R"({"profiles":{}})", R"({"services":{},"profiles":{}})",
                             R"({"services":{"audio":"yes"},"profiles":{}})", R"({"services":{"audio":true}})",
                             R"({"services":{"audio":true},"profiles":{"active":{"asr":1}}})",
                             R"({"services":{"audio":true},"profiles":{"active":[]}})", "[]", ""}) {
        EXPECT_THROW((void)CorvaneHubStatus::decode(body), JsonError) << body;
    }
}

// The hub listens before each test body, and client and hub talk over a real connection, so the
// whole request path is exercised.
class CorvaneHubStatusClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(hub.listen()); }

    Outcome<CorvaneHubStatus> fetch(const ServiceEndpoint& console)
    {
        // The temporary client lives until the end of the full expression, so it outlasts the
        // wait. waitFor keeps the event loop turning until the task ends, and attempt turns a
        // thrown error into an Outcome.
        return QCoro::waitFor(attempt(CorvaneHubStatusClient(session, console).fetch()));
    }
    Outcome<CorvaneHubStatus> fetch() { return fetch(ServiceEndpoint::fromUrl(hub.consoleUrl())); }

    FakeCorvaneHub hub;
    QNetworkAccessManager session;
};

TEST_F(CorvaneHubStatusClientTest, FetchReadsTheConsoleState)
{
    hub.replyState(R"({"services":{"audio":true},"profiles":{"active":{"asr":"whisper-large-v3"}}})");
    const auto outcome = fetch();
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(outcome.value->activeASR(), QStringLiteral("whisper-large-v3"));
    // An assertion rather than an expectation, because the next lines index the first request and
    // would read past the end if none had arrived.
    ASSERT_EQ(hub.requests().size(), 1u);
    EXPECT_EQ(hub.requests()[0].method, QByteArray("GET"));
    EXPECT_EQ(hub.requests()[0].target, QByteArray("/api/state"));
    EXPECT_FALSE(hub.requests()[0].hasHeader("x-corvane-hub"));
    // Built without an endpoint, the client falls back to its default console address.
    EXPECT_EQ(CorvaneHubStatusClient(session).consoleURL().toString(), QStringLiteral("http://127.0.0.1:18082/"));
}

TEST_F(CorvaneHubStatusClientTest, AnUnhealthyOrAbsentConsoleFails)
{
    // The body is a valid state on its own, so only the 503 can make this fetch fail: the status
    // has to be looked at before the body is decoded.
    hub.enqueue(FakeCorvaneHub::Endpoint::state, Response::json(503, R"({"services":{"audio":true},"profiles":{}})"));
    const auto unhealthy = fetch();
    ASSERT_TRUE(unhealthy.transportError);
    EXPECT_EQ(unhealthy.transportError->error(), QNetworkReply::UnknownServerError);

    // Here the reply itself succeeds but "services" is missing, so the failure is a decoding error
    // and not a transport error.
    hub.replyState(R"({"profiles":{}})");
    EXPECT_TRUE(fetch().decodingError);

    const quint16 port = closedPort();
    // Port 0 means that no closed port was found, and the refused-connection check would then
    // prove nothing.
    ASSERT_NE(port, 0);
    const auto absent = fetch(ServiceEndpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), port, {}});
    ASSERT_TRUE(absent.transportError);
    EXPECT_EQ(absent.transportError->error(), QNetworkReply::ConnectionRefusedError);
}

TEST(LocalASRPolicyTest, OnlyDisabledTurnsTheFallbackOff)
{
    TempSupport support;
    UserDefaults& defaults = support.defaults();
    // Nothing has been stored yet, so this is the default.
    EXPECT_EQ(loadLocalASRPolicy(defaults), LocalASRPolicy::onCloudFailure);
    // Only the exact text "disabled" switches the fallback off. A different case, a leading space
    // or an empty string all read as onCloudFailure, so a damaged setting leaves the fallback on.
    const std::pair<QString, LocalASRPolicy> cases[] = {
        {QStringLiteral("disabled"), LocalASRPolicy::disabled},
        {QStringLiteral("onCloudFailure"), LocalASRPolicy::onCloudFailure},
        {QStringLiteral("Disabled"), LocalASRPolicy::onCloudFailure},
        {QStringLiteral(" disabled"), LocalASRPolicy::onCloudFailure},
        {QString(), LocalASRPolicy::onCloudFailure},
    };
    for (const auto& [stored, expected] : cases) {
        defaults.setString(QStringLiteral("local_asr_policy"), stored);
        EXPECT_EQ(loadLocalASRPolicy(defaults), expected) << qPrintable(stored);
    }
    // A value of another type under the same key also reads as the default, even though false
    // might look like "off".
    defaults.setBool(QStringLiteral("local_asr_policy"), false);
    EXPECT_EQ(loadLocalASRPolicy(defaults), LocalASRPolicy::onCloudFailure);

    for (const LocalASRPolicy policy : allCases<LocalASRPolicy>()) {
        saveLocalASRPolicy(policy, defaults);
        EXPECT_EQ(defaults.string(QStringLiteral("local_asr_policy")), toRaw(policy));
        // Reading through reopened defaults shows that the saved value outlives the object that
        // wrote it.
        EXPECT_EQ(loadLocalASRPolicy(support.reopenDefaults()), policy);
    }
    EXPECT_EQ(title(LocalASRPolicy::disabled), QStringLiteral("关闭"));
    EXPECT_EQ(title(LocalASRPolicy::onCloudFailure), QStringLiteral("云端失败时尝试"));
}

} // namespace
