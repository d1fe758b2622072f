// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "calendar.h"
#include "files.h"
#include "pair_files.h"

// tpshow [options] <infile> <.tp file> [<infile> <.tp file>]... [<entry>]: writes to
// standard output every string of the texts in the order of their tables, a form feed
// between two, or the one string that `entry` points at (a number across the texts,
// `random` or `today`: see choose_entry.h, which reads `clock`); the options keep the
// strings of some lengths or that hold some words (show_collections.cpp). Writes to no
// file it names. `arguments` leaves out the program's name. Returns the exit status.
int run_tpshow(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
               const clock_reading& clock);

// Whether a string begins at a position of the text: at its start, or after a separator,
// at most at its end (where an empty last string begins).
enum class start_check { begins, no_string, read_failed };

// Where a string ends when no separator ends it: the last string runs to the text's end.
inline constexpr std::uint64_t no_separator = UINT64_MAX;

inline constexpr int status_standard_output = 5;

// A string of the text as read from it: whether it begins where it was looked for, and
// where the separator that ends it lies. When the whole string came in the first read,
// the block holds it from its first byte, `held` bytes long.
struct string_read {
    start_check found = start_check::read_failed;
    std::uint64_t separator = no_separator;
    bool whole_in_block = false;
    std::size_t held = 0;
};

// Reads the string that begins at `start` through `block`, the byte before it in the same
// read, up to the separator that ends it or the text's end: a string that fits the block
// costs one read (and one more that finds the text's end, when the block reaches it).
string_read read_string(int text, std::uint32_t start, std::span<unsigned char> block);

// Strings on their way to `out`: read straight into `block`, which goes out in one write
// each time it is full, and once more at the end. `out` is unbuffered (see start_output),
// so no byte is copied twice. No block goes out once the text differs from the one that
// was checked: `text_as_checked` is its state from before the check.
struct string_output {
    std::span<unsigned char> block;
    std::FILE* out = nullptr;
    std::size_t filled = 0;
    int text = -1;
    file_status text_as_checked{};
};

// Takes the text's state before it is checked, and makes `out` take the strings' bytes
// as they are, one write per block. Called before anything is written to `out`. False
// when the text's state cannot be read.
bool start_output(int text, std::span<unsigned char> block, std::FILE* out, string_output& output);

// The same output goes on with the strings of another text, whose state is taken now.
bool follow_text(int text, string_output& output);

enum class copy_end { complete, text_changed, read_failed, write_failed };

// Writes what the block holds and empties it, once the text is seen as it was checked:
// its size and both its times (a copy that keeps the size and the modification time
// still changes the other).
copy_end flush_output(string_output& output);

// The string that begins at `start`, up to, not including, the next separator or the end
// of the text, then what is left in the block.
copy_end write_one_string(std::uint32_t start, string_output& output);

// The strings of entry k and of the entries after it that follow it in the text as they
// follow it in the table, with the separators between them and the one after the last:
// one read takes them all. In text order that is the whole text.
struct text_range {
    std::uint64_t start;
    std::uint64_t end;  // past the last byte: the last string's separator, or the text's end
    std::uint32_t first;  // the first entry
    std::uint32_t after;  // the entry after the last
};

// A range of the coming entries, and where its strings go in the block.
struct window_run {
    text_range range;
    std::size_t place;
};

// Where the strings of the coming entries are gathered: `bytes` holds the whole text when
// the check read it there (holds_text, `held` bytes), or else the strings that lie near
// one another in the text, read together. `runs` holds a range for each entry.
struct gather_room {
    std::span<unsigned char> bytes;
    std::span<window_run> runs;
    std::size_t held = 0;
    bool holds_text = false;
};

// The room that gathers the strings in a run of tpshow: a text up to its size is read once.
inline constexpr std::size_t gather_room_size = std::size_t{16} << 20U;
// The large page of x86-64 Linux, where tpshow's room begins (see advise_large_pages).
inline constexpr std::size_t large_page_size = std::size_t{2} << 20U;

// The verdict on the text, as check_index gives it (nothing when the text could not be
// read); a text of at most `text_size` bytes that fits the room is read into it, so that
// its strings need no second read.
std::optional<index_verdict> check_keeping_text(int text, const pair_index& index, index_check_memory& memory,
                                                std::uint64_t text_size, gather_room& room);

// The string of every entry in table order, a separator between two, then what is left in
// the block. `lengths` (string_lengths in index_check.h) say where each string ends, and
// the bytes read must bear them out before they go out: a separator where each string
// ends and none inside, and the last string of the text ending at the text's size. The
// coming entries whose strings fit the block's room are gathered together (the text the
// room holds, or reads in text order, strings near one another in one read) and put in
// their places in table order before the block goes out; a string longer than the block
// goes through it in pieces.
copy_end write_every_string(const pair_index& index, std::span<const std::uint32_t> lengths,
                            gather_room& room, string_output& output);

// The string of entry k alone, checked as write_every_string checks each (a separator
// where `lengths` says it ends, none inside), then what is left in the block.
copy_end write_entry_string(const pair_index& index, std::span<const std::uint32_t> lengths, std::uint32_t k,
                            string_output& output);

// Puts a separator in the block, to part the strings of two texts.
copy_end put_separator(string_output& output);

// All a run uses, of the sizes the format bounds, fixed before any file is opened, and
// used by one text and its index at a time. Once a check is done, its block carries the
// strings to standard output.
struct show_memory {
    index_check_memory check;
    std::uint32_t lengths[max_strings];
    // The room, from its first large page boundary on (see room_of).
    unsigned char gathered[gather_room_size + large_page_size];
    window_run runs[max_strings];
};

// The room of `memory`, from a large page's boundary.
std::span<unsigned char> room_of(show_memory& memory);

// A text and its .tp file as a run of tpshow holds them: the table read whole into the
// run's memory, the text open.
struct collection {
    const char* text_name = nullptr;
    const char* tp_name = nullptr;
    file_pair files;
    pair_index index;
};

// Opens the text (a regular file) and the .tp file, and reads the table: 0, or the status
// with its message, as one pair has always been refused.
int open_collection(collection& pair, show_memory& memory, std::FILE* err);

// Where the strings of a text whose verdict holds end, in table order (string_lengths);
// the check's memory holds the verdict.
std::span<const std::uint32_t> lengths_of(const collection& pair, show_memory& memory);

// How long the string of entry k is, in bytes as the text holds them (its line ends
// included, the separator after it not): `text_size` for a string that runs to the end.
std::uint64_t stored_length(std::span<const std::uint32_t> lengths, const pair_index& index, std::uint32_t k,
                            std::uint64_t text_size);

// The one string of `entry`, through the checks that cost a string or two (a stale index
// gets tpcheck's whole verdict): 0 or the status, with its message. When `length` is
// given, the string must be that long too, as the table said before it was chosen.
int show_entry_string(const collection& pair, std::uint16_t entry, std::optional<std::uint64_t> length,
                      show_memory& memory, std::FILE* out, std::FILE* err);

// The whole verdict on a pair, the room keeping the text when it fits: 0, or the status
// with its message. The lengths then come from lengths_of.
int check_collection(const collection& pair, show_memory& memory, std::uint64_t text_size, gather_room& room,
                     std::FILE* err);

// Every string of the pair in table order, after its whole verdict: 0 or the status. The
// first pair of a run starts the output; each after it follows on it, a separator first.
int show_every_string(const collection& pair, bool first, show_memory& memory, string_output& output,
                      std::FILE* out, std::FILE* err);

// The status of a copy that ended, with its message; what the block held went out.
int finish_output(copy_end end, const char* text_name, std::FILE* out, std::FILE* err);
