// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "calendar.h"
#include "decimal.h"

// The entry an argument names: decimal digits only, leading zeros allowed, below `count`.
template <typename number> bool parse_entry(const char* argument, number count, number& entry)
{
    std::uint64_t value = 0;
    if (count == 0 || !parse_decimal(argument, count - 1U, value))
        return false;
    entry = static_cast<number>(value);
    return true;
}

// The entries named by a word, whole and in lower case.
inline constexpr const char* random_entry_word = "random";
inline constexpr const char* today_entry_word = "today";

enum class entry_choice {
    chosen,
    no_entry,  // not an entry of these indexes (none has a set of no strings)
    random_source_failed,
    local_date_failed,
};

// Where the entry chosen lies: the pair (a text and its .tp file, in the order
// given) and the place among its strings counted, those a filter keeps.
struct chosen_entry {
    std::size_t pair = 0;
    std::uint64_t place = 0;
};

// The entry that `argument` names among the strings counted in each pair
// (`counts`), numbered across them in order: decimal digits (parse_entry), `random`
// (each string equally likely, from the system's random source; with `equal`, each
// pair that has any equally likely, then each string of it) or `today` (the days
// since 1970-01-01 in the local time zone, mod the total: a walk through the strings, one
// a day, pair after pair).
entry_choice choose_entry(const char* argument, std::span<const std::uint64_t> counts, bool equal,
                          const clock_reading& clock, chosen_entry& entry);

// Whether an argument names an entry by its number rather than by a word.
bool is_entry_number(const char* argument);

// Whether an argument is `random`, the one entry that a choice among pairs can steer.
bool is_random_entry(const char* argument);

// Whether an argument is one of the forms choose_entry reads: a number (is_entry_number,
// however large), `random` or `today`. Anything else is a mistake of the command line.
bool is_entry_name(const char* argument);
