// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "calendar.h"
#include "pair_files.h"
#include "platform.h"

// tpshow <infile> <.tp file> [<entry>]: writes to standard output every string of the
// text in the order of the table, a form feed between two, or the one string that
// `entry` points at (a number, `random` or `today`: see choose_entry.h, which reads
// `clock`). Writes to neither file. `arguments` leaves out the program's name. Returns
// the exit status.
int run_tpshow(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
               const clock_reading& clock);

// The entry an argument names: decimal digits only, leading zeros allowed, below `count`.
bool parse_entry(const char* argument, std::uint16_t count, std::uint16_t& entry);

// Whether a string begins at `position` of the text: at its start, or after a separator,
// at most at its end (where an empty last string begins).
enum class start_check { begins, no_string, read_failed };
start_check check_string_start(int text, std::uint32_t position);

// Strings on their way to `out`: read straight into `block`, which goes out in one write
// each time it is full, and once more at the end. `out` is unbuffered (see start_output),
// so no byte is copied twice.
struct string_output {
    std::span<unsigned char> block;
    std::FILE* out = nullptr;
    std::size_t filled = 0;
    // The text as it was checked, when watched (see watch_text): a block is not written
    // once the text has changed since, as its bytes may belong to another text.
    int text = -1;
    file_status text_as_checked{};
    bool text_changed = false;
};

// Takes the text's state before it is checked, so that every block written later is
// known to come from the text that was checked.
void watch_text(int text, string_output& output);

// Makes `out` take the strings' bytes as they are, one write per block. Called before
// anything is written to it.
string_output start_output(std::span<unsigned char> block, std::FILE* out);

// Writes what the block holds and empties it. False when the write failed, or when the
// watched text changed (text_changed), and then nothing is written.
bool flush_output(string_output& output);

enum class copy_end { complete, read_failed, write_failed };

// The string that begins at `start`: up to, not including, the next separator, or to the
// end of the text.
copy_end copy_string(int text, std::uint64_t start, string_output& output);

// `length` bytes from `start`, separators included, or fewer at the end of the text.
copy_end copy_range(int text, std::uint64_t start, std::uint64_t length, string_output& output);

// A length without limit but the end of the text.
inline constexpr std::uint64_t whole_string = UINT64_MAX;

// The one string, then what is left in the block.
copy_end write_one_string(int text, std::uint32_t start, string_output& output);

// The string of every entry in table order, a separator between two, then what is left
// in the block. `lengths` are the strings' lengths (string_lengths in index_check.h),
// which a text unchanged since the check bears out: no byte is searched again.
copy_end write_every_string(int text, const pair_index& index, std::span<const std::uint32_t> lengths,
                            string_output& output);
