// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>

#include "pair_files.h"

// Where a string ends when no separator ends it: the last string runs to the text's end.
inline constexpr std::uint64_t no_separator = UINT64_MAX;

// A text's strings as the whole verdict on it gives them: where each begins (the table),
// where each ends, in table order (`lengths`, string_lengths in index_check.h), and the
// text's size as the output took it, where the last string ends.
struct indexed_strings {
    pair_index index;
    std::span<const std::uint32_t> lengths;
    std::uint64_t text_size = 0;
};

// Where entry k's string begins.
std::uint32_t start_of(const pair_index& index, std::uint32_t k);

// Whether entry k's string is the text's last, which no separator ends.
bool ends_the_text(const indexed_strings& strings, std::uint32_t k);

// How long the string of entry k is, in bytes as the text holds them (its line ends
// included, the separator after it not): to the text's size for a string that runs to
// the end.
std::uint64_t stored_length(const indexed_strings& strings, std::uint32_t k);
