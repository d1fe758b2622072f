// SPDX-License-Identifier: MIT
#include "choose_entry.h"

#include <numeric>
#include <optional>
#include <string_view>

#include "system_draws.h"

namespace {

// Picks one string from the strings of several pairs, given a number, the random word or today's
// word. The strings are numbered through all pairs in order, and place_of turns such a number into
// a pair and a place in it. choose_entry turns away an empty total first, because the draws and
// the day's remainder both need at least one string.
constexpr std::string_view random_name = random_entry_word;
constexpr std::string_view today_name = today_entry_word;

std::uint64_t total_of(std::span<const std::uint64_t> counts)
{
    return std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
}

// The pair and place of the string numbered `number` across them all.
chosen_entry place_of(std::span<const std::uint64_t> counts, std::uint64_t number)
{
    std::size_t pair = 0;
    // `number` must be below the total, or the walk leaves `counts`. With counts 3, 0, 5 and
    // number 4: 4 - 3 leaves 1, the empty pair takes nothing, and 1 < 5 stops at pair 2, place 1.
    while (number >= counts[pair])
        number -= counts[pair++];
    return {pair, number};
}

// Each pair that has strings equally likely, then each of its strings.
std::optional<chosen_entry> equal_draw(std::span<const std::uint64_t> counts, system_draws& draws)
{
    std::uint64_t holding = 0;
    for (const std::uint64_t count : counts)
        holding += count > 0 ? 1 : 0;
    const std::optional<std::uint64_t> drawn = system_draw_below(holding, draws);
    if (!drawn)
        return std::nullopt;
    std::size_t pair = 0;
    // Empty pairs do not advance `passed`. With counts 3, 0, 5 and a draw of 1, pair 0 raises it
    // to 1, pair 1 is skipped and pair 2 is taken.
    for (std::uint64_t passed = 0;; ++pair)
        if (counts[pair] > 0 && passed++ == *drawn)
            break;
    const std::optional<std::uint64_t> place = system_draw_below(counts[pair], draws);
    if (!place)
        return std::nullopt;
    return chosen_entry{pair, *place};
}

entry_choice random_entry(std::span<const std::uint64_t> counts, bool equal, chosen_entry& entry)
{
    system_draws draws;
    std::optional<chosen_entry> chosen;
    if (equal) {
        chosen = equal_draw(counts, draws);
    } else if (const std::optional<std::uint64_t> drawn = system_draw_below(total_of(counts), draws)) {
        // One draw over the total, so a pair's chance grows with its count.
        chosen = place_of(counts, *drawn);
    }
    if (!chosen)
        return entry_choice::random_source_failed;
    entry = *chosen;
    return entry_choice::chosen;
}

entry_choice entry_of_today(std::span<const std::uint64_t> counts, const clock_reading& clock,
                            chosen_entry& entry)
{
    std::int64_t days = 0;
    if (!local_days_since_1970(clock(), days))
        return entry_choice::local_date_failed;
    // Days before 1970 count down from the last string, so the walk goes on through them.
    const auto total = static_cast<std::int64_t>(total_of(counts));
    // The remainder keeps the sign of `days`, so `total` is added before the second one: with 8
    // strings, day -1 gives 7 and day 10 gives 2.
    entry = place_of(counts, static_cast<std::uint64_t>((days % total + total) % total));
    return entry_choice::chosen;
}

}  // namespace

bool is_entry_number(const char* argument)
{
    const std::string_view name(argument);
    // Digits alone decide: a number too large for the strings passes here and is left to
    // parse_entry.
    return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_random_entry(const char* argument)
{
    return std::string_view(argument) == random_name;
}

bool is_entry_name(const char* argument)
{
    return is_entry_number(argument) || is_random_entry(argument) || std::string_view(argument) == today_name;
}

entry_choice choose_entry(const char* argument, std::span<const std::uint64_t> counts, bool equal,
                          const clock_reading& clock, chosen_entry& entry)
{
    const std::string_view name(argument);
    const std::uint64_t total = total_of(counts);
    if (name != random_name && name != today_name) {
        std::uint64_t number = 0;
        if (!parse_entry(argument, total, number))
            return entry_choice::no_entry;
        entry = place_of(counts, number);
        return entry_choice::chosen;
    }
    // A total of 0 would make entry_of_today divide by zero.
    if (total == 0)
        return entry_choice::no_entry;
    return name == random_name ? random_entry(counts, equal, entry) : entry_of_today(counts, clock, entry);
}
