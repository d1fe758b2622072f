// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <optional>

// Words of 64 bits from the system's random source, read a block at a time into memory
// the caller holds, so that a run that has started asks for none.
struct system_draws {
    std::array<unsigned char, 8192> block{};
    std::size_t next = block.size();
};

// The next word, or nothing when the source cannot be read.
std::optional<std::uint64_t> next_system_draw(system_draws& draws);

// From 0 to bound - 1, each equally likely (bounded_draw in uniform_draws.h); `bound` is
// at least 1.
std::optional<std::uint64_t> system_draw_below(std::uint64_t bound, system_draws& draws);
