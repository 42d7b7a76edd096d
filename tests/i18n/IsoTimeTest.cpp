// The times that reports, the ledger and the commands write.
#include "i18n/IsoTime.h"

#include <gtest/gtest.h>

namespace orn7::i18n {
namespace {

TEST(IsoTime, IsUtcByTheCivilCalendar)
{
    EXPECT_EQ(IsoUtc(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(IsoUtc(1765893785), "2025-12-16T14:03:05Z");
    EXPECT_EQ(IsoUtc(1765893785, 7), "2025-12-16T14:03:05.007Z");
    EXPECT_EQ(IsoUtc(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(IsoUtc(4107542399), "2100-02-28T23:59:59Z");  // not a leap year
    EXPECT_EQ(IsoUtc(-1), "1969-12-31T23:59:59Z");
}

TEST(IsoTime, MillisecondsAreKeptOnBothSidesOf1970)
{
    EXPECT_EQ(IsoUtcMillis(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(IsoUtcMillis(1765886400123), "2025-12-16T12:00:00.123Z");
    EXPECT_EQ(IsoUtcMillis(-1), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(IsoUtcMillis(-86400000), "1969-12-31T00:00:00.000Z");
}

}  // namespace
}  // namespace orn7::i18n
