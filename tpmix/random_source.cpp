// SPDX-License-Identifier: MIT
#include "random_source.h"

// Draws 15-bit values from a state that each draw advances; seeding sets it, and a warm-up then
// discards up to 99 values or so.
void random_seed(random_source& source, std::uint16_t seed)
{
    source.state = seed;
}

std::uint16_t random_next(random_source& source)
{
    source.state = source.state * 214013U + 2531011U;
    return static_cast<std::uint16_t>((source.state >> 16) & 0x7FFF);
}

void random_warm_up(random_source& source, const clock_reading& clock)
{
    // A reading before 1970 would give a negative remainder; fold it into 0 to 99.
    const auto remainder = [&clock] { return static_cast<std::uint64_t>((clock() % 100 + 100) % 100); };
    // The clock is read at every test: if its remainder falls from 99 to 0 midway, the loop ends
    // at once.
    for (std::uint64_t discarded = 0; remainder() > discarded; ++discarded)
        random_next(source);
}

void random_warm_up_at(random_source& source, std::uint64_t reading)
{
    for (std::uint64_t discarded = 0; discarded < reading % 100; ++discarded)
        random_next(source);
}
