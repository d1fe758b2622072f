// SPDX-License-Identifier: MIT
// A text that fits the room, read into it once by its check, and its strings taken from
// there.
#include "whole_text.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "files.h"
#include "text_scan.h"
#include "tp_format.h"

namespace {

// A string of the text the room holds: a separator where it ends, unless it ends the
// text, and none inside.
bool ends_as_indexed(std::span<const unsigned char> string, bool ends_the_text)
{
    if (string.empty())
        return ends_the_text;
    const void* const separator = std::memchr(string.data(), string_separator, string.size());
    return ends_the_text ? separator == nullptr : separator == string.data() + string.size() - 1;
}

}  // namespace

std::optional<index_verdict> check_keeping_text(int text, const pair_index& index, index_check_memory& memory,
                                                std::uint64_t text_size, gather_room& room)
{
    room.held = 0;
    room.holds_text = false;
    if (text_size > room.bytes.size())
        return check_index(text, index.tp_file, index.count, memory);
    index_walk walk = start_index_walk(index.tp_file, index.count, memory);
    std::uint64_t position = 0;
    bool kept_whole = true;
    for (;;) {
        // A block at a time, so that each is still in the cache when the scan runs over it;
        // what the room cannot take (a text that grew) goes through the check's block.
        const std::span<unsigned char> block = room.held < room.bytes.size() && kept_whole
            ? room.bytes.subspan(room.held, std::min(text_block_size, room.bytes.size() - room.held))
            : std::span<unsigned char>(memory.block);
        const long got = read_next(text, block);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        const auto length = static_cast<std::size_t>(got);
        walk_text_block(walk, block.first(length), position);
        position += length;
        if (block.data() == memory.block)
            kept_whole = false;
        else
            room.held += length;
    }
    room.holds_text = kept_whole;
    return finish_index_walk(walk, index.count);
}

copy_end take_every_string(const indexed_strings& strings, const gather_room& room, string_output& output)
{
    const std::uint16_t count = strings.index.count;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint64_t start = start_of(strings.index, k);
        const bool last_of_text = ends_the_text(strings, k);
        const std::uint64_t end
            = last_of_text ? std::max<std::uint64_t>(start, room.held) : start + strings.lengths[k] + 1;
        if (end > room.held)
            return copy_end::text_changed;
        // Within the room, so within what a size counts.
        const std::span<const unsigned char> string
            = room.bytes.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        if (!ends_as_indexed(string, last_of_text))
            return copy_end::text_changed;
        // A string and the separator after it, when that separator parts it from the next.
        const bool separator_follows = k + 1 < count;
        const std::size_t copied = string.size() - (last_of_text || separator_follows ? 0 : 1);
        copy_end step = put_bytes(string.data(), copied, output);
        if (step == copy_end::complete && last_of_text && separator_follows)
            step = put_separator(output);
        if (step != copy_end::complete)
            return step;
    }
    return copy_end::complete;
}
