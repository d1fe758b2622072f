// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>

#include "index_check.h"
#include "pair_files.h"
#include "tp_format.h"
#include "wide_format.h"

// Where a string ends when no separator ends it: the last string runs to the text's end.
inline constexpr std::uint64_t no_separator = UINT64_MAX;

// The strings of a window of a wide table's entries, where each begins and how long it is,
// in table order: what the whole verdict gives a classic table for every entry at once
// (string_lengths), taken from the table as the check left it sorted (window_of_strings),
// a window at a time, so that the run holds no more than the table itself. Loaded anew
// whenever an entry outside it is asked for.
struct string_window {
    std::span<const numbered_entry> sorted;
    std::span<std::uint64_t> starts;  // rooms of the same size
    std::span<std::uint64_t> lengths;
    std::uint64_t first = 0;
    std::uint64_t size = 0;  // how many entries it holds now
};

// A text's strings as the whole verdict on it gives them: where each begins and where
// each ends, in table order, and the text's size as the output took it, where the last
// string ends. A classic table's entries begin where its bytes say, and `lengths` holds
// every entry's (string_lengths in index_check.h); a wide table's come from `window`, or,
// for a text held whole, from the table put back in table order, their ends from the text.
struct indexed_strings {
    pair_index index;
    std::span<const std::uint32_t> lengths;
    std::uint64_t text_size = 0;
    string_window* window = nullptr;
    std::span<const numbered_entry> sorted = {};  // the table as the verdict left it, when at hand
};

// The place of entry k in the window, loaded with it (and the entry after it) first when
// it does not hold them.
std::size_t place_in_window(string_window& window, std::uint64_t k, std::uint64_t count);

// Where entry k's string begins, in a table held in memory in table order. Defined here, as
// the accessors below: they run once a string, and every string is shown through them.
inline std::uint64_t start_of(const pair_index& index, std::uint64_t k)
{
    if (index.layout == tp_layout::wide)
        return index.table[static_cast<std::size_t>(k)];
    return entry_value(&index.tp_file[static_cast<std::size_t>(count_size + entry_size * k)]);
}

// Where entry k's string begins.
inline std::uint64_t start_of(const indexed_strings& strings, std::uint64_t k)
{
    if (strings.window == nullptr)
        return start_of(strings.index, k);
    return strings.window->starts[place_in_window(*strings.window, k, strings.index.count)];
}

// Whether entry k's string is the text's last, which no separator ends.
inline bool ends_the_text(const indexed_strings& strings, std::uint64_t k)
{
    if (strings.window == nullptr)
        return strings.lengths[static_cast<std::size_t>(k)] == runs_to_text_end;
    return strings.window->lengths[place_in_window(*strings.window, k, strings.index.count)]
        == window_runs_to_text_end;
}

// How long entry k's string is, for one that a separator ends.
inline std::uint64_t length_of(const indexed_strings& strings, std::uint64_t k)
{
    if (strings.window == nullptr)
        return strings.lengths[static_cast<std::size_t>(k)];
    return strings.window->lengths[place_in_window(*strings.window, k, strings.index.count)];
}

// How long the string of entry k is, in bytes as the text holds them (its line ends
// included, the separator after it not): to the text's size for a string that runs to
// the end.
std::uint64_t stored_length(const indexed_strings& strings, std::uint64_t k);

// The entry after the last of those from `k` on whose strings are at hand together: all
// of them, but for a window, which is loaded from `k` when it does not hold `k` and the
// entry after it (so that a range can look one entry ahead).
std::uint64_t entries_at_hand(const indexed_strings& strings, std::uint64_t k);
