#include "base/date.h"
#include "base/uuid_text.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

TEST(DateTest, ConvertsFromUnixTime)
{
    EXPECT_EQ(Date::fromUnix(978307200.0).seconds, 0.0);
    EXPECT_EQ(Date{1.5}.unixSeconds(), 978307201.5);
    const QDateTime unixStart = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    EXPECT_EQ(Date::fromDateTime(unixStart).seconds, -978307200.0);
    EXPECT_EQ(Date{10.25}.toDateTime().toMSecsSinceEpoch(), qint64(978307210250));
    EXPECT_EQ((Date{10} + 2.5).secondsSince(Date{10}), 2.5);
    EXPECT_LT(Date{1}, Date{1.0000001});
}

TEST(UuidTextTest, WritesUpperCaseReadsEitherCaseStrictly)
{
    const QUuid id = QUuid::fromString(QStringLiteral("6f1c2a10-9b7d-4e55-8a3b-0123456789ab"));
    EXPECT_EQ(uuidText(id), QStringLiteral("6F1C2A10-9B7D-4E55-8A3B-0123456789AB"));
    EXPECT_EQ(parseUuid(u"6F1C2A10-9B7D-4E55-8A3B-0123456789AB"), id);
    EXPECT_EQ(parseUuid(u"6f1c2a10-9b7d-4e55-8a3b-0123456789ab"), id);
    EXPECT_EQ(parseUuid(u"00000000-0000-0000-0000-000000000000"), QUuid());
    for (QStringView bad : {u"{6f1c2a10-9b7d-4e55-8a3b-0123456789ab}", u"6f1c2a109b7d4e558a3b0123456789ab",
                            u" 6f1c2a10-9b7d-4e55-8a3b-0123456789ab", u"6f1c2a10-9b7d-4e55-8a3b-0123456789ag",
                            u"6f1c2a10-9b7d-4e55-8a3b+0123456789ab", u""}) {
        EXPECT_EQ(parseUuid(bad), std::nullopt) << bad.toString().toStdString();
    }
}

} // namespace
