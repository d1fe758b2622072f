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

// How long the string is that `rest` begins with: the verdict was given on these very
// bytes, so it ends at the first separator, or it is the text's last.
std::size_t held_length(std::span<const unsigned char> rest, bool& last_of_text)
{
    const void* const separator
        = rest.empty() ? nullptr : std::memchr(rest.data(), string_separator, rest.size());
    last_of_text = separator == nullptr;
    return last_of_text
        ? rest.size()
        : static_cast<std::size_t>(static_cast<const unsigned char*>(separator) - rest.data());
}

// The strings of a mixed table lie anywhere in the room, each a wait for memory when it is
// reached: the string this many entries ahead is asked for before this one is copied, so
// that the waits overlap (measured: a tenth of tpshow's time on 65,535 short strings, a
// third on a million).
constexpr std::uint64_t strings_ahead = 16;

void ask_for_string(std::span<const unsigned char> text, std::uint64_t start)
{
    if (start < text.size())
        __builtin_prefetch(text.data() + start);
}

}  // namespace

std::optional<index_verdict> check_keeping_text(int text, const pair_index& index, index_check_memory& memory,
                                                std::uint64_t text_size, gather_room& room)
{
    room.held = 0;
    room.holds_text = false;
    if (text_size > room.bytes.size())
        return check_index(text, index, memory);
    // The room takes the text only once the sort is done: it lends the sort more keys than
    // the check's block, and no page the text would not touch.
    const std::span<numbered_entry> scratch = scratch_in(room.bytes);
    index_walk walk = start_pair_walk(
        index, memory, scratch.size() > sort_scratch(memory).size() ? scratch : std::span<numbered_entry>());
    std::uint64_t position = 0;
    bool kept_whole = true;
    for (;;) {
        // A block at a time, so that each is still in the cache when the scan runs over it;
        // what the room cannot take (a text that grew) goes through the check's block.
        const std::span<unsigned char> block = room.held < room.bytes.size() && kept_whole
            ? room.bytes.subspan(room.held, std::min(text_block_size, room.bytes.size() - room.held))
            : memory.block;
        const long got = read_next(text, block);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        const auto length = static_cast<std::size_t>(got);
        walk_text_block(walk, block.first(length), position);
        position += length;
        if (block.data() == memory.block.data())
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
        if (k + strings_ahead < count)
            ask_for_string(text, start_of(strings, k + strings_ahead));
        const std::uint64_t start = start_of(strings, k);
        if (start > text.size())
            return copy_end::text_changed;
        const std::span<const unsigned char> rest = text.subspan(static_cast<std::size_t>(start));
        bool last_of_text = false;
        const std::size_t length = held_length(rest, last_of_text);
        // A string and the separator after it, when that separator parts it from the next.
        const bool separator_follows = k + 1 < count;
        const std::size_t copied = length + (!last_of_text && separator_follows ? 1 : 0);
        copy_end step = copy_end::complete;
        if (copied <= output.block.size() - output.filled) {
            if (copied > 0)
                std::memcpy(output.block.data() + output.filled, rest.data(), copied);
            output.filled += copied;
        } else {
            step = put_bytes(rest.data(), copied, output);
        }
        if (step == copy_end::complete && last_of_text && separator_follows)
            step = put_separator(output);
        if (step != copy_end::complete)
            return step;
    }
    return copy_end::complete;
}
