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

std::optional<index_verdict> check_keeping_text(int text, const pair_index& index, index_check_memory& memory,
                                                std::uint64_t text_size, gather_room& room)
{
    room.held = 0;
    room.holds_text = false;
    if (text_size > room.bytes.size())
        return check_index(text, index, memory);
    index_walk walk = start_pair_walk(index, memory);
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
    const std::uint64_t count = strings.index.count;
    const std::span<const unsigned char> text = room.bytes.first(room.held);
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t start = start_of(strings, k);
        if (start > text.size())
            return copy_end::text_changed;
        // The verdict was given on these very bytes: the string ends at the first separator
        // after its start, or it is the text's last.
        const std::span<const unsigned char> rest = text.subspan(static_cast<std::size_t>(start));
        const void* const separator = std::memchr(rest.data(), string_separator, rest.size());
        const bool last_of_text = separator == nullptr;
        const std::size_t length = last_of_text
            ? rest.size()
            : static_cast<std::size_t>(static_cast<const unsigned char*>(separator) - rest.data());
        // A string and the separator after it, when that separator parts it from the next.
        const bool separator_follows = k + 1 < count;
        const std::size_t copied = length + (!last_of_text && separator_follows ? 1 : 0);
        copy_end step = put_bytes(rest.data(), copied, output);
        if (step == copy_end::complete && last_of_text && separator_follows)
            step = put_separator(output);
        if (step != copy_end::complete)
            return step;
    }
    return copy_end::complete;
}
