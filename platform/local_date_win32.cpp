// SPDX-License-Identifier: MIT
#include "local_date.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <windows.h>

namespace {

bool take_letters(std::string_view& rest)
{
    constexpr std::size_t letters = 3;
    const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (rest.size() < letters || !std::all_of(rest.begin(), rest.begin() + letters, is_letter))
        return false;
    rest.remove_prefix(letters);
    return true;
}

// One or two digits, taken off the front of `rest`.
bool take_digits(std::string_view& rest)
{
    std::size_t digits = 0;
    while (digits < rest.size() && digits < 2 && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    rest.remove_prefix(digits);
    return digits > 0;
}

// The C runtime reads TZ only in its own form: three letters, the hours west of UTC
// (optionally signed, then :minutes and :seconds), then optionally three letters for
// summer time, as PST8PDT. It takes any other value (America/Los_Angeles) for UTC.
bool c_runtime_reads_time_zone(std::string_view zone)
{
    if (!take_letters(zone))
        return false;
    if (zone.starts_with('+') || zone.starts_with('-'))
        zone.remove_prefix(1);
    if (!take_digits(zone))
        return false;
    for (int part = 0; part < 2 && zone.starts_with(':'); ++part) {
        zone.remove_prefix(1);
        if (!take_digits(zone))
            return false;
    }
    return zone.empty() || (take_letters(zone) && zone.empty());
}

// The date in the zone the system is set to, as an unset TZ gives it. A FILETIME counts
// 100 ns from 1601.
bool date_in_system_zone(std::int64_t seconds, calendar_date& date)
{
    constexpr std::int64_t seconds_from_1601 = 11'644'473'600;
    constexpr std::int64_t ticks_per_second = 10'000'000;
    if (seconds < -seconds_from_1601 || seconds > INT64_MAX / ticks_per_second - seconds_from_1601)
        return false;
    const auto ticks = static_cast<std::uint64_t>((seconds + seconds_from_1601) * ticks_per_second);
    const FILETIME universal_time{static_cast<DWORD>(ticks & 0xFFFF'FFFFU), static_cast<DWORD>(ticks >> 32U)};
    SYSTEMTIME universal{};
    SYSTEMTIME local{};
    if (FileTimeToSystemTime(&universal_time, &universal) == 0
        || SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local) == 0)
        return false;
    date = {std::int64_t{local.wYear}, local.wMonth, local.wDay};
    return true;
}

}  // namespace

bool local_date(std::int64_t seconds, calendar_date& date)
{
    const char* const zone = std::getenv("TZ");
    if (zone != nullptr && *zone != '\0' && !c_runtime_reads_time_zone(zone))
        return date_in_system_zone(seconds, date);
    const auto reading = static_cast<__time64_t>(seconds);
    std::tm local{};
    _tzset();
    if (_localtime64_s(&local, &reading) != 0)
        return false;
    date = {std::int64_t{local.tm_year} + 1900, local.tm_mon + 1, local.tm_mday};
    return true;
}
