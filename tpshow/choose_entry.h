// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "calendar.h"

enum class entry_choice {
    chosen,
    no_entry,  // not an entry of this index (none has an index of no strings)
    random_source_failed,
    local_date_failed,
};

// The entry that `argument` names: decimal digits (parse_entry), `random` (each entry
// equally likely, from the system's random source) or `today` (the days since 1970-01-01
// in the local time zone, mod the count: a walk through the table, one entry a day).
entry_choice choose_entry(const char* argument, std::uint16_t count, const clock_reading& clock,
                          std::uint16_t& entry);
