// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a mix must print and leave in the table, worked out here on a vector in memory,
// apart from the program's code.
struct mix_outcome {
    std::string out;  // up to the last progress line
    std::vector<std::uint32_t> entries;
};

// The classic mix with the clock standing at `clock`. `exchanges` stops it early, as a
// run that fails before the next exchange does.
mix_outcome model_mix(std::vector<std::uint32_t> entries, std::int64_t clock,
                      std::uint32_t exchanges = 0xFFFFFFFF);

// The classic mix from a seed of 64 bits: the generator seeded with its low 16 bits,
// (seed mod 100) values discarded.
mix_outcome model_seeded_mix(std::vector<std::uint32_t> entries, std::uint64_t seed);

// The full shuffle from a seed: SplitMix64's words, each bound by Lemire's method.
mix_outcome model_full_mix(std::vector<std::uint32_t> entries, std::uint64_t seed);
