// SPDX-License-Identifier: MIT
#include "calendar.h"

#include <ctime>

#include "local_date.h"

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar: years counted from
// March, so that the leap day ends a year, in eras of 400 years, which repeat exactly.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::int64_t calendar_clock()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

bool local_days_since_1970(std::int64_t seconds, std::int64_t& days)
{
    calendar_date date;
    if (!local_date(seconds, date))
        return false;
    days = days_from_civil(date.year, date.month, date.day);
    return true;
}
