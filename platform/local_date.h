// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

struct calendar_date {
    std::int64_t year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;  // 1 to 31
};

// The date that `seconds` since 1970 is in the local time zone: TZ when it is set, the
// system's zone otherwise. POSIX's C library reads TZ in every form it knows; on Windows
// the C runtime reads only its own (PST8PDT) and would take any other (a zone's name,
// America/Los_Angeles) for UTC, so such a TZ gives the system's zone there instead.
bool local_date(std::int64_t seconds, calendar_date& date);
