// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>

#include "gather.h"
#include "index_check.h"
#include "indexed_strings.h"
#include "pair_files.h"
#include "string_output.h"

// The verdict on the text, as check_index gives it (nothing when the text could not be
// read); a text of at most `text_size` bytes that fits the room is read into it, so that
// its strings need no second read.
std::optional<index_verdict> check_keeping_text(int text, const pair_index& index, index_check_memory& memory,
                                                std::uint64_t text_size, gather_room& room);

// The strings of a text that the room holds whole, in table order, a separator between
// two: no read at all. The verdict was given on these very bytes, so each string ends at
// the first separator after its start, and only where each begins is taken of `strings`
// (its lengths, when given, are not needed).
copy_end take_every_string(const indexed_strings& strings, const gather_room& room, string_output& output);
