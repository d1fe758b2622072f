// SPDX-License-Identifier: MIT
#include "system_draws.h"

#include <array>

#include "random_source.h"

// Keys the ChaCha20 stream from the random source; on failure `draws` is left untouched, so the
// next draw tries again.
bool take_system_key(system_draws& draws)
{
    std::array<unsigned char, chacha20_key_size> key{};
    if (!fill_from_random_source(key))
        return false;
    const std::array<unsigned char, chacha20_nonce_size> nonce{};
    draws.words = chacha20_words{chacha20_start(key, 0, nonce)};
    draws.keyed = true;
    return true;
}
