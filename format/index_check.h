// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>

#include "text_scan.h"
#include "tp_format.h"

// The verdict on a text and a .tp file: whether the table is the index of the text, and
// how far it is from text order. tpcheck gives it; tpshow takes it before it prints.

enum class verdict_kind {
    matches,  // the table is a permutation of the text's string starts
    count_differs,  // the count is not the number of strings in the text
    stray_entry,  // an entry points where no string begins
    duplicate_entry,  // an entry repeats an earlier entry's value
};

struct index_verdict {
    verdict_kind kind = verdict_kind::matches;
    std::uint64_t strings_in_text = 0;
    std::uint32_t entry = 0;  // the stray entry, or the later of two equal ones
    std::uint32_t earlier_entry = 0;
    std::uint32_t value = 0;  // what that entry holds
    std::uint32_t out_of_order = 0;  // entries k that do not hold the start of string k
};

// An entry and its number in one integer, so that sorting orders by value, then number.
using numbered_entry = std::uint64_t;

// All a check needs, of the size the format bounds: the largest .tp file and one byte
// more (a longer file cannot match any count), every entry numbered, a block of text.
// A program keeps one for its run, so a check never asks for memory once files are open.
struct index_check_memory {
    unsigned char tp_file[max_tp_file_size + 1];
    numbered_entry sorted[max_strings];
    unsigned char block[text_block_size];
};

// The count of a .tp file read whole, when its size matches that count.
bool size_matches_count(std::span<const unsigned char> tp_file, std::uint16_t& count);

// A check under way: the entries sorted by value, walked along the string starts as the
// text's blocks come, so that any entry passed over without meeting a start is stray.
struct index_walk {
    std::span<const numbered_entry> sorted;
    std::size_t next = 0;
    std::uint64_t starts = 0;
    bool stray_found = false;
    numbered_entry lowest_stray = 0;
};

// Sorts the `count` entries after the count of `tp_file` into `memory.sorted`.
index_walk start_index_walk(std::span<const unsigned char> tp_file, std::uint16_t count,
                            index_check_memory& memory);

// The next block of the text, `position` where its first byte lies.
void walk_text_block(index_walk& walk, std::span<const unsigned char> bytes, std::uint64_t position);

// The verdict once the whole text has been walked.
index_verdict finish_index_walk(index_walk& walk, std::uint16_t count);

// The length a string that runs to the end of the text is given below: no string that a
// separator ends can be that long, since it begins at or after byte 0 and its separator
// is at or before the highest position an entry can hold.
inline constexpr std::uint32_t runs_to_text_end = 0xFFFF'FFFF;

// After a check that found the table matching, with `memory` as it left it: the
// length of each entry's string, in table order, without the separator that ends it.
// The sorted entries give it: in a permutation, the next larger value is where the
// string after this one begins. `lengths` holds `count` values.
void string_lengths(const index_check_memory& memory, std::uint16_t count, std::span<std::uint32_t> lengths);
