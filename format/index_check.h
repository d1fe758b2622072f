// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "text_scan.h"
#include "tp_format.h"

// The verdict on a text and a .tp file of either layout: whether the table is the index of
// the text, and how far it is from text order. tpcheck gives it; tpshow takes it before it
// prints.

enum class verdict_kind {
    matches,  // the table is a permutation of the text's string starts
    count_differs,  // the count is not the number of strings in the text
    stray_entry,  // an entry points where no string begins
    duplicate_entry,  // an entry repeats an earlier entry's value
    // the text reaches past the positions a table of its count is checked for (see
    // entry_numbering), and an entry points there: what it points at cannot be told
    beyond_numbering,
};

struct index_verdict {
    verdict_kind kind = verdict_kind::matches;
    std::uint64_t strings_in_text = 0;
    std::uint64_t entry = 0;  // the stray entry, or the later of two equal ones
    std::uint64_t earlier_entry = 0;
    std::uint64_t value = 0;  // what that entry holds
    std::uint64_t out_of_order = 0;  // entries k that do not hold the start of string k
};

// An entry and its number in one integer, the number in the lowest bits and the value
// above them, so that sorting by the value bits orders the entries by value and still
// tells which entry each one is. No room beside the table is needed for the numbers, so a
// wide table takes 8 bytes an entry.
using numbered_entry = std::uint64_t;

// How a table of a given count holds its entries numbered: as many bits for the number as
// the count needs, the rest for the value. A value that the rest cannot hold is held as
// `value_limit`: no string of a text of fewer bytes begins there, so against such a text
// it is stray all the same. A classic table (at most 16 bits of numbers, 32 of value)
// never comes near it; a wide one only with a text of 2^64 bytes divided by its count,
// 16 TiB for a million strings.
struct entry_numbering {
    unsigned number_bits = 0;
    std::uint64_t value_limit = 0;
};

// (A table of no entries needs no bits; one of 2^64 entries cannot be held in memory.)
constexpr entry_numbering numbering_of(std::uint64_t count)
{
    unsigned bits = 0;
    while (count > 1 && ((count - 1) >> bits) != 0)
        ++bits;
    return {bits, UINT64_MAX >> bits};
}

// The value and the number a numbered entry holds.
constexpr std::uint64_t value_held(numbered_entry entry, const entry_numbering& numbering)
{
    return entry >> numbering.number_bits;
}

constexpr std::uint64_t number_held(numbered_entry entry, const entry_numbering& numbering)
{
    return entry & ((std::uint64_t{1} << numbering.number_bits) - 1);
}

// A table's entries held in memory, 8 bytes each: as read, their values in table order,
// until a walk numbers and sorts them in place (start_table_walk), as any later walk then
// takes them. What numbering held at the value limit is kept here.
struct held_table {
    std::span<numbered_entry> entries;
    bool numbered = false;
    bool held_at_limit = false;
    std::uint64_t first_held_value = 0;  // the own value of the lowest-numbered one held there
};

// All a check needs of the size the format bounds: the largest classic .tp file and one
// byte more (a longer file cannot match any count), every entry of a classic table
// numbered, a block of text. A program keeps one for its run, so a check of a classic
// table never asks for memory once files are open. A wide table is held in a room of its
// own, asked for once its count is known (pair_files.h), before anything of it is read.
inline constexpr std::size_t tp_file_room = (max_tp_file_size + 1 + 7) / 8 * 8;
struct index_check_memory {
    numbered_entry entries[max_strings];
    // The file's bytes and the block lie side by side in one room, read into in turn: the
    // file whole, then the text a block at a time. Between the two, the sort borrows the
    // block, or, for a check that has no more use for the file's bytes (tpcheck's), both
    // (sort_scratch).
    alignas(numbered_entry) unsigned char rooms[tp_file_room + text_block_size];
    std::span<unsigned char> tp_file{rooms, max_tp_file_size + 1};
    std::span<unsigned char> block{rooms + tp_file_room, text_block_size};
    // A wide .tp file whole, its 16 bytes of head then its entries: 8 bytes an entry.
    std::unique_ptr<numbered_entry[]> wide_file;
    std::uint64_t wide_room = 0;  // how many numbered_entry it holds
    held_table wide_table;  // its entries, once read
};

// The count of a .tp file read whole, when its size matches that count.
bool size_matches_count(std::span<const unsigned char> tp_file, std::uint16_t& count);

// A check under way: the entries sorted by value, walked along the string starts as the
// text's blocks come, so that any entry passed over without meeting a start is stray.
struct index_walk {
    std::span<const numbered_entry> sorted;
    entry_numbering numbering;
    std::size_t next = 0;
    std::uint64_t starts = 0;
    bool stray_found = false;
    numbered_entry lowest_stray = 0;
    // The entries held at the value limit: the lowest-numbered one's own value, and whether
    // the text has a string there or beyond.
    bool held_at_limit = false;
    std::uint64_t first_held_value = 0;
    bool start_at_limit = false;
};

// The walk along a held table's entries, numbered and sorted by value in place first
// (entry_sort.h) unless an earlier walk left them so, `scratch` lent to the sort.
index_walk start_table_walk(held_table& table, std::span<numbered_entry> scratch);

// The same for the `count` entries of a classic .tp file `tp_file` read whole, numbered and
// sorted into `memory.entries`, `scratch` lent to the sort (none given: sort_scratch).
index_walk start_index_walk(std::span<const unsigned char> tp_file, std::uint64_t count,
                            index_check_memory& memory, std::span<numbered_entry> scratch = {});

// What the sort borrows of `memory` before any text is read into it: its block, and with
// `with_file_bytes` the room of the file's bytes beside it.
std::span<numbered_entry> sort_scratch(index_check_memory& memory, bool with_file_bytes = false);

// Bytes of a run's own, aligned for keys, lent to the sort before anything else is put in
// them: as many keys as they hold.
std::span<numbered_entry> scratch_in(std::span<unsigned char> bytes);

// The next block of the text, `position` where its first byte lies.
void walk_text_block(index_walk& walk, std::span<const unsigned char> bytes, std::uint64_t position);

// The verdict once the whole text has been walked.
index_verdict finish_index_walk(index_walk& walk, std::uint64_t count);

// The length a string that runs to the end of the text is given below: no string that a
// separator ends can be that long, since it begins at or after byte 0 and its separator
// is at or before the highest position an entry can hold.
inline constexpr std::uint32_t runs_to_text_end = 0xFFFF'FFFF;

// After a check of a classic table that found it matching, with `memory` as it left it:
// the length of each entry's string, in table order, without the separator that ends it.
// The sorted entries give it: in a permutation, the next larger value is where the
// string after this one begins. `lengths` holds `count` values.
void string_lengths(const index_check_memory& memory, std::uint64_t count, std::span<std::uint32_t> lengths);

// After a check that found a table of either layout matching, `sorted` as the walk left
// it: the start of each string of the entries `first` to `first + starts.size()`, and the
// length of its string (window_runs_to_text_end for the last string of the text), in
// table order. One pass over the sorted entries, whatever the count: a window of a wide
// table.
inline constexpr std::uint64_t window_runs_to_text_end = UINT64_MAX;
void window_of_strings(std::span<const numbered_entry> sorted, std::uint64_t first,
                       std::span<std::uint64_t> starts, std::span<std::uint64_t> lengths);

// After the same check: the sorted entries put back in table order in place, each holding
// the start of its string (the numbers, now their places, dropped), as a table is read.
void back_in_table_order(held_table& table);
