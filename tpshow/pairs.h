// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>

#include "gather.h"
#include "index_check.h"
#include "indexed_strings.h"
#include "pair_files.h"
#include "string_output.h"
#include "tp_format.h"

// How many entries of a wide table a window of its strings holds (string_window).
inline constexpr std::size_t window_entries = 32768;

// All a run uses, of the sizes the format bounds, fixed before any file is opened, and
// used by one text and its index at a time; a wide table's room is asked for as its pair
// is opened (pair_files.h). Once a check is done, its block carries the strings to
// standard output. A static room costs only the pages a run touches.
struct show_memory {
    index_check_memory check;
    std::uint32_t lengths[max_strings];
    // The room, from its first large page boundary on (see room_of).
    unsigned char gathered[gather_room_size + large_page_size];
    // The gather's runs, or the places of passes over the text, whichever a run takes.
    alignas(window_run) unsigned char runs[sizeof(window_run) * max_strings];
    std::uint64_t window_starts[window_entries];
    std::uint64_t window_lengths[window_entries];
    string_window window;
};

// The room of `memory`, its bytes from a large page's boundary, empty.
gather_room room_of(show_memory& memory);

// A text and its .tp file as a run of tpshow holds them: the table read into the run's
// memory (or, for one entry of a wide table, its count alone), the text open. A pair of a
// run of several is `named` in its verdict's lines, which tell which pair they mean.
struct text_pair {
    const char* text_name = nullptr;
    const char* tp_name = nullptr;
    bool named = false;
    file_pair files;
    pair_index index;
};

// Opens the text (a regular file) and the .tp file, and reads the table as `reading`
// says: 0, or the status with its message, as one pair has always been refused.
int open_pair(text_pair& pair, show_memory& memory, std::FILE* err,
              table_reading reading = table_reading::whole);

// The whole verdict on a pair, the room keeping the text when it fits: 0, or the status
// with its message. The strings then come from strings_of.
int check_pair(const text_pair& pair, show_memory& memory, std::uint64_t text_size, gather_room& room,
               std::FILE* err);

// The verdict's line for a pair it does not hold for, after the pair's names when it is
// `named`: pair_status::mismatch (0 for a verdict that holds).
int report_pair_mismatch(const text_pair& pair, const index_verdict& verdict, std::FILE* err);

// The strings of a text of `text_size` bytes whose verdict holds, or whose table the
// check's memory holds sorted: where each begins and ends, in table order (string_lengths,
// or a window of a wide table's).
indexed_strings strings_of(const text_pair& pair, show_memory& memory, std::uint64_t text_size);

// Every string of the pair in table order, after its whole verdict: 0 or the status. The
// first pair of a run starts the output; each after it follows on it, a separator first.
int show_every_string(const text_pair& pair, bool first, show_memory& memory, string_output& output,
                      std::FILE* out, std::FILE* err);
