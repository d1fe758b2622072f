// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "indexed_strings.h"
#include "string_output.h"

// The strings of entry k and of the entries after it that follow it in the text as they
// follow it in the table, with the separators between them and the one after the last:
// one read takes them all. In text order that is the whole text.
struct text_range {
    std::uint64_t start;
    std::uint64_t end;  // past the last byte: the last string's separator, or the text's end
    std::uint64_t first;  // the first entry
    std::uint64_t after;  // the entry after the last
};

// A range of the coming entries, and where its strings go in the block.
struct window_run {
    text_range range;
    std::size_t place;
};

// Where the strings of the coming entries are gathered: `bytes` holds the whole text when
// the check read it there (holds_text, `held` bytes: see whole_text.h), or else the
// strings that lie near one another in the text, read together. `runs` holds a range for
// each entry.
struct gather_room {
    std::span<unsigned char> bytes;
    std::span<window_run> runs;
    std::size_t held = 0;
    bool holds_text = false;
    // Where passes over the text put the strings in `bytes` (text_passes.h), in the runs'
    // own memory, which the passes do not use; none: the gather alone.
    std::span<std::uint32_t> places = {};
};

// The room that gathers the strings in a run of tpshow: a text up to its size is read once.
inline constexpr std::size_t gather_room_size = std::size_t{16} << 20U;
// The large page of x86-64 Linux, where tpshow's room begins (see advise_large_pages).
inline constexpr std::size_t large_page_size = std::size_t{2} << 20U;

// The string of every entry in table order, a separator between two, then what is left in
// the block. The lengths say where each string ends, and the bytes read must bear them
// out before they go out: a separator where each string ends and none inside, and the
// last string of the text ending at the text's size, the one the output took. The coming
// entries whose strings fit the block's room are gathered together (the text the room
// holds, or reads in text order, strings near one another in one read) and put in their
// places in table order before the block goes out; a string longer than the block goes
// through it in pieces.
copy_end write_every_string(const indexed_strings& strings, gather_room& room, string_output& output);

// The string of entry k alone, checked as write_every_string checks each (a separator
// where its length says it ends, none inside), then what is left in the block.
copy_end write_entry_string(const indexed_strings& strings, std::uint64_t k, string_output& output);
