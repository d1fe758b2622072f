// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>

#include "chacha20.h"
#include "uniform_draws.h"

// Words of 64 bits that no one can foresee: ChaCha20's key stream (chacha20.h) under a key
// of 256 bits read from the system's random source at the first draw, once a run. The
// system's source is itself a generator of that kind under a key of that size, so a
// shuffle drawn here has every order as likely as one drawn from the system word by word,
// and a run asks the system once, however many words it draws. The counter and the nonce
// start at 0: the key is new every run, so no stream is drawn twice.
struct system_draws {
    bool keyed = false;
    chacha20_words words;
};

// Reads the key from the system's random source: false when it cannot be read.
bool take_system_key(system_draws& draws);

// The next word, or nothing when the source cannot be read for the key. Inline, with the
// draw below, as a shuffle takes one for each of its exchanges.
inline std::optional<std::uint64_t> next_system_draw(system_draws& draws)
{
    if (!draws.keyed && !take_system_key(draws))
        return std::nullopt;
    return next_chacha20_word(draws.words);
}

// From 0 to bound - 1, each equally likely (bounded_draw in uniform_draws.h); `bound` is
// at least 1.
inline std::optional<std::uint64_t> system_draw_below(std::uint64_t bound, system_draws& draws)
{
    return bounded_draw(bound, [&draws] { return next_system_draw(draws); });
}
