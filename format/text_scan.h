// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "tp_format.h"

// The one reading of a form-feed separated text that tpbuild, tpcheck and tpshow share.
// The text comes in blocks, front to back, from whatever reads it (read_text_blocks in
// text_blocks.h), so a pipe is read as a file is; separators are found with memchr, and
// positions are counted in 64 bits whatever the text's size.

// Calls visit(position) for the position that follows each separator in `bytes`, which
// begin at `block_position` of the text: where the next string begins, in text order.
// visit returns false to stop there, and so does this.
template <typename string_start_visitor>
bool scan_block(std::span<const unsigned char> bytes, std::uint64_t block_position,
                string_start_visitor&& visit)
{
    const unsigned char* const begin = bytes.data();
    const unsigned char* const end = begin + bytes.size();
    const unsigned char* separator = begin;
    while ((separator = static_cast<const unsigned char*>(
                std::memchr(separator, string_separator, static_cast<std::size_t>(end - separator))))
           != nullptr) {
        ++separator;
        if (!visit(block_position + static_cast<std::uint64_t>(separator - begin)))
            return false;
    }
    return true;
}

// Whether a text is more than one line: a line feed before its last byte. A text with no
// separator that is, is most likely a list kept one string per line or with blank lines
// between them, which still makes one string. Fed the blocks in order, it looks only for
// the first line feed, so it costs one memchr over the bytes before that. The byte before
// that line feed tells whether the first line ends in CR LF, which a text saved that way
// does on every line.
struct line_watch {
    bool line_feed_found = false;
    std::uint64_t first_line_feed = 0;
    std::uint64_t size = 0;  // of the bytes seen so far
    bool carriage_return_before = false;  // the byte before the first line feed, once found
    bool last_byte_carriage_return = false;  // of the bytes seen before the first line feed
};

inline void watch_lines(line_watch& watch, std::span<const unsigned char> bytes, std::uint64_t block_position)
{
    watch.size = block_position + bytes.size();
    if (watch.line_feed_found)
        return;
    const void* const line_feed = std::memchr(bytes.data(), '\n', bytes.size());
    if (line_feed == nullptr) {
        if (!bytes.empty())
            watch.last_byte_carriage_return = bytes.back() == '\r';
        return;
    }
    const auto at = static_cast<std::size_t>(static_cast<const unsigned char*>(line_feed) - bytes.data());
    watch.line_feed_found = true;
    watch.first_line_feed = block_position + at;
    watch.carriage_return_before = at > 0 ? bytes[at - 1] == '\r' : watch.last_byte_carriage_return;
}

inline bool spans_lines(const line_watch& watch)
{
    return watch.line_feed_found && watch.first_line_feed + 1 < watch.size;
}

// Whether the first line ends in CR LF.
inline bool first_line_ends_in_crlf(const line_watch& watch)
{
    return watch.line_feed_found && watch.carriage_return_before;
}

// Twice cat's block: half the reads, and a block that still sits in the processor's
// cache when memchr runs over it (measured: 128 KiB costs a page-cached scan a fifth
// more than cat, 256 KiB a twentieth, 512 KiB no better).
inline constexpr std::size_t text_block_size = std::size_t{256} * 1024;
