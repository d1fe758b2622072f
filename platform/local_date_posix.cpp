// SPDX-License-Identifier: MIT
#include "local_date.h"

#include <ctime>

// A clock past 2038 needs a 64-bit time_t. A 32-bit glibc offers it only when asked
// (_TIME_BITS, which the build sets): a host that cannot is found here, not by a user's clock.
static_assert(sizeof(time_t) >= 8, "time_t narrower than 64 bits: the clock ends in 2038");

bool local_date(std::int64_t seconds, calendar_date& date)
{
    const auto reading = static_cast<time_t>(seconds);
    struct tm local { };
    tzset();
    if (localtime_r(&reading, &local) == nullptr)
        return false;
    date = {std::int64_t{local.tm_year} + 1900, local.tm_mon + 1, local.tm_mday};
    return true;
}
