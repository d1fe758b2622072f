// SPDX-License-Identifier: MIT
#include "mix_model.h"

#include <utility>

mix_outcome model_mix(std::vector<std::uint32_t> entries, std::int64_t clock, std::uint32_t exchanges)
{
    std::uint32_t state = static_cast<std::uint32_t>(clock) & 0xFFFFU;
    const auto next = [&state] {
        state = state * 214013U + 2531011U;
        return (state >> 16) & 0x7FFFU;
    };
    for (std::int64_t i = 0; i < clock % 100; ++i)
        next();

    const auto n = static_cast<std::uint32_t>(entries.size());
    std::string out = "total strings: " + std::to_string(n) + "\n";
    for (std::uint32_t k = 0; k < n / 2 && k < exchanges; ++k) {
        const std::uint32_t a = next() % n;
        const std::uint32_t b = next() % n;
        if (k % 100 == 0)
            out += "exchanging #" + std::to_string(k + 1) + ": " + std::to_string(a) + " and "
                + std::to_string(b) + "\n";
        std::swap(entries[a], entries[b]);
    }
    return {out, entries};
}
