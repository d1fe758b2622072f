// SPDX-License-Identifier: MIT
#pragma once

#include "replacement.h"
#include "stop_requests.h"

// The one way tpbuild and tpmix put a new .tp file in the old one's place, so that a run
// stopped or killed at any moment leaves the old file or the new one, never a file between
// the two.

// Gives the new file, made by start_replacement, what write_content(fd) writes (true when
// all of it was written), flushes it to its storage device, and puts it in the place of the
// old file (`existing_fd`, locked; -1 for none). A stop request that came meanwhile ends
// the run before the new file takes that place, with the old file as it was and the new
// one gone. failed: the new file could not be written or flushed, or put in place; it is
// gone, and the old file is as it was, as it is after not_possible (the caller writes in
// place then).
template <typename content_writer>
replacement_end replace_with(replacement& file, int& existing_fd, content_writer&& write_content)
{
    const bool flushed = write_content(file.fd) && flush_replacement(file);
    if (stop_requested_now()) {
        abandon_replacement(file);
        end_by_stop_request();
    }
    if (!flushed) {
        abandon_replacement(file);
        return replacement_end::failed;
    }
    return put_replacement_in_place(file, existing_fd);
}
