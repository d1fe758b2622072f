// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "calendar.h"

// A 32-bit linear congruential generator that yields 15-bit values. Its sequence is
// part of what tpmix promises: given the clock reading, the exchanges it makes are
// fixed, so the constants and the dropped bits are kept exactly as they are.
struct classic_generator {
    std::uint32_t state = 0;
};

void random_seed(classic_generator& generator, std::uint16_t seed);

// 0 to 32767: bit 15 of the state's upper half is dropped.
std::uint16_t random_next(classic_generator& generator);

// Discards (reading mod 100) values, re-reading the clock at every test, so a second
// that changes during the warm-up bounds the rest of it.
void random_warm_up(classic_generator& generator, const clock_reading& clock);

// The warm-up of a clock standing at `reading`, without reading a clock: (reading mod
// 100) values discarded.
void random_warm_up_at(classic_generator& generator, std::uint64_t reading);
