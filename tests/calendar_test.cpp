// SPDX-License-Identifier: MIT
// The local date as days since 1970, in zones set for this process.
#include <gtest/gtest.h>

#include "calendar.h"
#include "test_support.h"

namespace {

TEST(local_days_since_1970, counts_the_days_of_the_local_date)
{
    struct day_case {
        const char* zone;
        std::int64_t seconds;
        std::int64_t days;
    };
    const day_case cases[] = {
        {"UTC0", 0, 0},
        {"UTC0", 86399, 0},
        {"UTC0", 86400, 1},
        {"UTC0", 951782400, 11016},  // 2000-02-29, a leap day of a year divisible by 400
        {"UTC0", 951868800, 11017},  // 2000-03-01
        {"UTC0", 1699961400, 19675},
        {"UTC0", 4107542400, 47541},  // 2100-03-01: 2100 has no leap day
        {"UTC0", 5000000042, 57870},  // past 2^32 seconds
        {"EAS-14", 1699961400, 19676},
        {"WES+12", 1699961400, 19674},
        {"EAS-14", 36000, 1},  // 1970-01-02 00:00 there
        {"EAS-14", 35999, 0},
    };
    for (const day_case& c : cases) {
        set_time_zone(c.zone);
        std::int64_t days = -99;
        EXPECT_TRUE(local_days_since_1970(c.seconds, days)) << c.zone << " " << c.seconds;
        EXPECT_EQ(days, c.days) << c.zone << " " << c.seconds;
    }
    set_time_zone("UTC0");
}

}  // namespace
