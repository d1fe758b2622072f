// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a mix with the clock standing at `clock` must print and leave in the table,
// worked out here on a vector in memory, apart from the program's code.
struct mix_outcome {
    std::string out;  // up to the last progress line
    std::vector<std::uint32_t> entries;
};

// `exchanges` stops it early, as a run that fails before the next exchange does.
mix_outcome model_mix(std::vector<std::uint32_t> entries, std::int64_t clock,
                      std::uint32_t exchanges = 0xFFFFFFFF);
