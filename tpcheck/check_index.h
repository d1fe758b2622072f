// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

// tpcheck <infile> <.tp file>: tells whether the .tp file is the index of the text, and
// how far its table is from text order. Writes to neither file. `arguments` leaves out
// the program's name. Returns the exit status.
int run_tpcheck(std::span<const char* const> arguments, std::FILE* out, std::FILE* err);

enum class verdict_kind {
    matches,  // the table is a permutation of the text's string starts
    count_differs,  // the count is not the number of strings in the text
    stray_entry,  // an entry points where no string begins
    duplicate_entry,  // an entry repeats an earlier entry's value
    text_read_failed,
};

struct index_verdict {
    verdict_kind kind = verdict_kind::matches;
    std::uint64_t strings_in_text = 0;
    std::uint32_t entry = 0;  // the stray entry, or the later of two equal ones
    std::uint32_t earlier_entry = 0;
    std::uint32_t value = 0;  // what that entry holds
    std::uint32_t out_of_order = 0;  // entries k that do not hold the start of string k
};

// Compares `count` entries (the table after the count, 4 bytes each) with the text read
// from `text` to its end, in one pass.
index_verdict check_index(int text, std::span<const unsigned char> entries, std::uint16_t count);
