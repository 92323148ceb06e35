#include "clients/realtime/service_refusal.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

using Reason = ServiceRefusal::Reason;

// How a refusal reads follows from its status or close code and the service's own words.
TEST(ServiceRefusalTest, TheServicesWordsDecideWhatTheUserReads)
{
    struct Case {
        const char* name;
        ServiceRefusal refusal;
        Reason reason;
        QString description;
    };
    const Case cases[] = {
        {"unknown model", ServiceRefusal::fromClose(QStringLiteral("Gemini"), 1008,
                                                    QStringLiteral("models/gemini-2.5-flash is not found for API version v1beta, "
                                                                   "or is not supported for bidiGenerateContent.")),
         Reason::model, QStringLiteral("Gemini 断开了连接：这个模型用不了，请在设置里换一个模型。")},
        {"region", ServiceRefusal::fromClose(QStringLiteral("Gemini"), 1007, QStringLiteral("User location is not supported for the API use.")),
         Reason::access, QStringLiteral("Gemini 断开了连接：Key 已收到，但此账号无权访问该接口。")},
        {"daily quota", ServiceRefusal::fromClose(QStringLiteral("Gemini"), 1011,
                                                  QStringLiteral("You exceeded your current quota. quotaId: GenerateRequestsPerDayPerProjectPerModel-FreeTier")),
         Reason::dailyQuota, QStringLiteral("Gemini 断开了连接：当日配额已用完，请明天再试或改用其他模型。")},
        {"internal error", ServiceRefusal::fromClose(QStringLiteral("Gemini"), 1011, QStringLiteral("Internal error occurred.")),
         Reason::other, QStringLiteral("Gemini 断开了连接（代码 1011）。")},
        {"model of an upgrade", ServiceRefusal::fromUpgrade(QStringLiteral("OpenAI"), 404,
                                                            R"({"error":{"message":"The model `gpt-x` does not exist.","code":"model_not_found"}})"),
         Reason::model, QStringLiteral("OpenAI 拒绝了连接：这个模型用不了，请在设置里换一个模型。")},
        {"server error", ServiceRefusal::fromUpgrade(QStringLiteral("OpenAI"), 502, "<html>Bad gateway</html>"), Reason::other,
         QStringLiteral("OpenAI 拒绝了连接（HTTP 502）。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.refusal.reason(), c.reason);
        EXPECT_EQ(c.refusal.errorDescription(), c.description);
    }
    EXPECT_EQ(cases[5].refusal.systemDetail(), QStringLiteral("HTTP 502\n<html>Bad gateway</html>"));
}

} // namespace
