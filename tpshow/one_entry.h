// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "indexed_strings.h"
#include "pairs.h"
#include "string_output.h"

// Whether a string begins at a position of the text: at its start, or after a separator,
// at most at its end (where an empty last string begins).
enum class start_check { begins, no_string, read_failed };

// A string of the text as read from it: whether it begins where it was looked for, and
// where the separator that ends it lies (no_separator: none does). When the whole string
// came in the first read, the block holds it from its first byte, `held` bytes long.
struct string_read {
    start_check found = start_check::read_failed;
    std::uint64_t separator = no_separator;
    bool whole_in_block = false;
    std::size_t held = 0;
};

// Reads the string that begins at `start` through `block`, the byte before it in the same
// read, up to the separator that ends it or the text's end: a string that fits the block
// costs one read (and one more that finds the text's end, when the block reaches it).
string_read read_string(int text, std::uint64_t start, std::span<unsigned char> block);

// The string that begins at `start`, up to, not including, the next separator or the end
// of the text, then what is left in the block.
copy_end write_one_string(std::uint64_t start, string_output& output);

// The one string of `entry`, through the checks that cost a string or two and one look at
// every entry (a stale index gets tpcheck's whole verdict): 0 or the status, with its
// message. A wide table read by entry is read a block at a time, never held. When `length`
// is given, the string must be that long too, as the table said before it was chosen.
int show_entry_string(text_pair& pair, std::uint64_t entry, std::optional<std::uint64_t> length,
                      show_memory& memory, std::FILE* out, std::FILE* err);

// The cheap check that every pair of several gets, whichever string is shown: the text's
// last string, the one its largest entry points at, begins there and runs to the text's
// end, as for an entry's string. A string appended, or a cut or an insertion anywhere
// before the last string, puts a form feed after its start or moves it. 0, or for a
// stale index the whole verdict's status with its message.
int check_text_end(text_pair& pair, show_memory& memory, std::FILE* err);
