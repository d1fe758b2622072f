// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>

#include "files.h"
#include "stop_requests.h"
#include "text_scan.h"

// A text read front to back in blocks, for the scan and the verdict (format/), which
// only ever see bytes.

enum class scan_end {
    finished,  // the end of the text
    read_failed,  // a read failed before the end
    stopped,  // the visitor asked to stop
    interrupted,  // a stop request came (see hold_off_stop_requests)
};

// Hands each block to visit(bytes, position of its first byte); visit returns false to
// stop. A run that holds off stop requests is interrupted between two blocks, by a
// request it caught or by one it holds blocked, so no text, however long, keeps a
// stopped run going; on POSIX a read blocked on a pipe gives way to a caught request.
template <typename block_visitor>
scan_end read_text_blocks(int text, std::span<unsigned char> block, block_visitor&& visit)
{
    std::uint64_t position = 0;
    for (;;) {
        const long got = read_next(text, block);
        if (stop_requested_now())
            return scan_end::interrupted;
        if (got == 0)
            return scan_end::finished;
        if (got < 0)
            return scan_end::read_failed;
        const auto length = static_cast<std::size_t>(got);
        if (!visit(std::span<const unsigned char>(block.data(), length), position))
            return scan_end::stopped;
        position += length;
    }
}

// Calls visit(position) for the position that follows each separator of the text, as
// scan_block does; visit returns false to stop the scan there.
template <typename string_start_visitor>
scan_end scan_string_starts(int text, std::span<unsigned char> block, string_start_visitor&& visit)
{
    return read_text_blocks(text, block,
                            [&visit](std::span<const unsigned char> bytes, std::uint64_t position) {
                                return scan_block(bytes, position, visit);
                            });
}
