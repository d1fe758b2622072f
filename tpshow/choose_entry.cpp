// SPDX-License-Identifier: MIT
#include "choose_entry.h"

#include <string_view>

#include "show_strings.h"
#include "system_draws.h"

namespace {

entry_choice random_entry(std::uint16_t count, std::uint16_t& entry)
{
    system_draws draws;
    const std::optional<std::uint64_t> drawn = system_draw_below(count, draws);
    if (!drawn)
        return entry_choice::random_source_failed;
    entry = static_cast<std::uint16_t>(*drawn);
    return entry_choice::chosen;
}

entry_choice entry_of_today(std::uint16_t count, const clock_reading& clock, std::uint16_t& entry)
{
    std::int64_t days = 0;
    if (!local_days_since_1970(clock(), days))
        return entry_choice::local_date_failed;
    // Days before 1970 count down from the last entry, so the walk goes on through them.
    entry = static_cast<std::uint16_t>((days % count + count) % count);
    return entry_choice::chosen;
}

}  // namespace

entry_choice choose_entry(const char* argument, std::uint16_t count, const clock_reading& clock,
                          std::uint16_t& entry)
{
    const std::string_view name(argument);
    if (name != "random" && name != "today")
        return parse_entry(argument, count, entry) ? entry_choice::chosen : entry_choice::no_entry;
    if (count == 0)
        return entry_choice::no_entry;
    return name == "random" ? random_entry(count, entry) : entry_of_today(count, clock, entry);
}
