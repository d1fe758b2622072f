// SPDX-License-Identifier: MIT
#include "system_draws.h"

#include "random_source.h"
#include "uniform_draws.h"

std::optional<std::uint64_t> next_system_draw(system_draws& draws)
{
    constexpr std::size_t draw_size = 8;
    if (draws.next + draw_size > draws.block.size()) {
        if (!fill_from_random_source(draws.block))
            return std::nullopt;
        draws.next = 0;
    }
    // Any order of the bytes is as random as another; this one is the same everywhere.
    std::uint64_t word = 0;
    for (std::size_t k = 0; k < draw_size; ++k)
        word |= std::uint64_t{draws.block[draws.next + k]} << (8 * k);
    draws.next += draw_size;
    return word;
}

std::optional<std::uint64_t> system_draw_below(std::uint64_t bound, system_draws& draws)
{
    return bounded_draw(bound, [&draws] { return next_system_draw(draws); });
}
