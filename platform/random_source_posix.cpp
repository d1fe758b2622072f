// SPDX-License-Identifier: MIT
#include "random_source.h"

#include <sys/random.h>

#include "retrying_posix.h"

// Calls getrandom until the span is full, as one call may return fewer bytes than asked.
bool fill_from_random_source(std::span<unsigned char> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = retrying(getrandom, bytes.data() + done, bytes.size() - done, 0U);
        // Zero ends it too: without progress the loop would never finish.
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}
