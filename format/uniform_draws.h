// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>

// Draws below a bound from 64-bit values, and a generator of such values that a seed
// fixes. Both are plain arithmetic on 64-bit words, so a seed gives the same draws on
// every host, whatever its word size or byte order.

// SplitMix64: its whole state is one word, so a seed of any value is a state.
struct splitmix64 {
    std::uint64_t state = 0;
};

constexpr std::uint64_t splitmix64_next(splitmix64& generator)
{
    generator.state += 0x9E3779B97F4A7C15U;
    std::uint64_t z = generator.state;
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9U;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBU;
    return z ^ (z >> 31U);
}

// The 128-bit product of two words, in halves: 32-bit hosts have no wider integer.
struct wide_product {
    std::uint64_t high;
    std::uint64_t low;
};

constexpr wide_product multiply_wide(std::uint64_t x, std::uint64_t y)
{
    constexpr std::uint64_t half = 0xFFFFFFFFU;
    const std::uint64_t low_low = (x & half) * (y & half);
    const std::uint64_t high_low = (x >> 32U) * (y & half);
    const std::uint64_t low_high = (x & half) * (y >> 32U);
    const std::uint64_t high_high = (x >> 32U) * (y >> 32U);
    const std::uint64_t middle = (low_low >> 32U) + (high_low & half) + (low_high & half);
    return {high_high + (high_low >> 32U) + (low_high >> 32U) + (middle >> 32U), x * y};
}

// A value from 0 to bound - 1, each equally likely, from draws of 64 bits (Lemire's
// method): the high word of draw × bound, where the draws whose low word falls in the
// few values that would favour some results are drawn again. `draw` gives a word, or
// nothing when its source failed, and then so does this. `bound` is at least 1.
template <typename Draw> std::optional<std::uint64_t> bounded_draw(std::uint64_t bound, Draw&& draw)
{
    std::optional<std::uint64_t> x = draw();
    if (!x)
        return std::nullopt;
    wide_product product = multiply_wide(*x, bound);
    if (product.low < bound) {
        const std::uint64_t threshold = (0 - bound) % bound;  // 2^64 mod bound
        while (product.low < threshold) {
            x = draw();
            if (!x)
                return std::nullopt;
            product = multiply_wide(*x, bound);
        }
    }
    return product.high;
}
