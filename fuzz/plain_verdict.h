// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "index_check.h"
#include "tp_format.h"

// The verdict on a text and a table by a plain reading, apart from the program's code:
// the set of string starts, and each entry looked up in it.
inline index_verdict reference_verdict(const std::uint8_t* text, std::size_t size,
                                       const std::vector<std::uint32_t>& entries)
{
    // The first string begins at 0 even in an empty text, so a size of 0 still counts one string.
    std::vector<std::uint32_t> starts = {0};
    // A separator in the last byte starts one more, empty string: separators at 2 and 5 in 6 bytes
    // give starts 0, 3, 6, ascending as the binary search needs.
    for (std::size_t at = 0; at < size; ++at)
        if (text[at] == string_separator)
            starts.push_back(static_cast<std::uint32_t>(at + 1));
    index_verdict verdict;
    verdict.strings_in_text = starts.size();
    if (starts.size() != entries.size()) {
        verdict.kind = verdict_kind::count_differs;
        return verdict;
    }
    for (std::uint32_t k = 0; k < entries.size(); ++k) {
        if (!std::binary_search(starts.begin(), starts.end(), entries[k])) {
            verdict.kind = verdict_kind::stray_entry;
            verdict.entry = k;
            verdict.value = entries[k];
            return verdict;
        }
    }
    // emplace keeps the first holder of a value, so entries 0, 3, 3 report entry 2 with earlier
    // entry 1.
    std::map<std::uint32_t, std::uint32_t> first_holder;
    for (std::uint32_t k = 0; k < entries.size(); ++k) {
        const auto [holder, inserted] = first_holder.emplace(entries[k], k);
        if (!inserted) {
            verdict.kind = verdict_kind::duplicate_entry;
            verdict.entry = k;
            verdict.earlier_entry = holder->second;
            verdict.value = entries[k];
            return verdict;
        }
    }
    // Here the entries are the starts in some order, as many of each, so `starts[k]` exists: 3, 0,
    // 6 against 0, 3, 6 counts 2.
    for (std::uint32_t k = 0; k < entries.size(); ++k)
        verdict.out_of_order += entries[k] != starts[k] ? 1U : 0U;
    return verdict;
}
