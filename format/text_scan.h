// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "platform.h"
#include "tp_format.h"

// The one reading of a form-feed separated text that tpbuild and tpcheck share: the text
// is read front to back in blocks (so a pipe is read as a file is), separators are found
// with memchr, and positions are counted in 64 bits whatever the text's size.

enum class scan_end {
    finished,  // the end of the text
    read_failed,  // a read failed before the end
    stopped,  // the visitor asked to stop
    interrupted,  // a stop request came (see hold_off_stop_requests)
};

// A run that holds off stop requests is interrupted between two blocks; a read blocked
// on a pipe gives way to the request.
//
// Calls visit(position) for the position that follows each separator, in text order:
// where the next string begins. visit returns false to stop the scan there.
template <typename string_start_visitor>
scan_end scan_string_starts(int text, std::span<unsigned char> block, string_start_visitor&& visit)
{
    std::uint64_t block_position = 0;
    for (;;) {
        const long got = read_next(text, block);
        if (stop_request() != 0)
            return scan_end::interrupted;
        if (got == 0)
            return scan_end::finished;
        if (got < 0)
            return scan_end::read_failed;
        const unsigned char* const begin = block.data();
        const unsigned char* const end = begin + got;
        const unsigned char* separator = begin;
        while ((separator = static_cast<const unsigned char*>(
                    std::memchr(separator, string_separator, static_cast<std::size_t>(end - separator))))
               != nullptr) {
            ++separator;
            if (!visit(block_position + static_cast<std::uint64_t>(separator - begin)))
                return scan_end::stopped;
        }
        block_position += static_cast<std::uint64_t>(got);
    }
}

// Twice cat's block: half the reads, and a block that still sits in the processor's
// cache when memchr runs over it (measured: 128 KiB costs a page-cached scan a fifth
// more than cat, 256 KiB a twentieth, 512 KiB no better).
inline constexpr std::size_t text_block_size = std::size_t{256} * 1024;
