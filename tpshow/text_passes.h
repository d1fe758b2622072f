// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "index_check.h"
#include "indexed_strings.h"
#include "string_output.h"

// Every string of a text larger than the room, in table order, the text read front to back
// once for each part of the output that the room holds: the strings of the coming entries
// put in their places in the room as the pass meets them in text order, then the room
// written out. For a table of many short strings, mixed, whose every part of the text
// holds strings of every window of the gather (gather.h), two or three passes read less
// than the gather's windows do. Every separator each pass reads must lie where the table
// says, so a text changed since its verdict shows nothing of the change.

// Whether the passes read less than a read of each string would: `count` strings in a
// text of `text_size` bytes, through a room of `room` bytes and reads of `block` bytes.
bool passes_pay(std::uint64_t count, std::uint64_t text_size, std::size_t room, std::size_t block);

// The passes, `sorted` the table as its whole verdict left it (numbered, in text order),
// `places` lent for the place of each string in the room, `room` the output's room; the
// text is read through `output.block`. A string longer than the room goes through the
// output's block alone, as the gather writes one (write_entry_string). Then what the
// output holds is written.
copy_end write_every_string_in_passes(const indexed_strings& strings, std::span<const numbered_entry> sorted,
                                      std::span<std::uint32_t> places, std::span<unsigned char> room,
                                      string_output& output);
