// SPDX-License-Identifier: MIT
#include "system_draws.h"

#include <array>

#include "random_source.h"
#include "uniform_draws.h"

namespace {

bool take_key(system_draws& draws)
{
    std::array<unsigned char, chacha20_key_size> key{};
    if (!fill_from_random_source(key))
        return false;
    const std::array<unsigned char, chacha20_nonce_size> nonce{};
    draws.words = chacha20_words{chacha20_start(key, 0, nonce)};
    draws.keyed = true;
    return true;
}

}  // namespace

std::optional<std::uint64_t> next_system_draw(system_draws& draws)
{
    if (!draws.keyed && !take_key(draws))
        return std::nullopt;
    return next_chacha20_word(draws.words);
}

std::optional<std::uint64_t> system_draw_below(std::uint64_t bound, system_draws& draws)
{
    return bounded_draw(bound, [&draws] { return next_system_draw(draws); });
}
