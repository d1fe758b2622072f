// SPDX-License-Identifier: MIT
#include "random_source.h"

#include <algorithm>
#include <windows.h>

#include <bcrypt.h>  // after windows.h, on which it builds

// Fills the span from BCryptGenRandom in pieces; an empty span succeeds without a call.
bool fill_from_random_source(std::span<unsigned char> bytes)
{
    // Keeps each count within a 32-bit ULONG, where a larger size_t would be cut: 600 MiB goes as
    // 256, 256 and 88.
    constexpr std::size_t most_at_once = 0x10000000;
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t count = std::min(bytes.size() - done, most_at_once);
        // A null algorithm handle is accepted only together with this flag.
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data() + done, static_cast<ULONG>(count),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        done += count;
    }
    return true;
}
