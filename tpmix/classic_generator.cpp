// SPDX-License-Identifier: MIT
#include "classic_generator.h"

// Steps one state that seeding sets and each draw advances. Warming up is a run of draws thrown
// away, so it goes between seeding and the first draw used.
void random_seed(classic_generator& generator, std::uint16_t seed)
{
    generator.state = seed;
}

std::uint16_t random_next(classic_generator& generator)
{
    // Unsigned arithmetic wraps modulo 2^32 here: from state 0 the next state is 2531011, which
    // yields 38.
    generator.state = generator.state * 214013U + 2531011U;
    return static_cast<std::uint16_t>((generator.state >> 16) & 0x7FFF);
}

void random_warm_up(classic_generator& generator, const clock_reading& clock)
{
    // A reading before 1970 would give a negative remainder; fold it into 0 to 99.
    const auto remainder = [&clock] { return static_cast<std::uint64_t>((clock() % 100 + 100) % 100); };
    for (std::uint64_t discarded = 0; remainder() > discarded; ++discarded)
        random_next(generator);
}

void random_warm_up_at(classic_generator& generator, std::uint64_t reading)
{
    for (std::uint64_t discarded = 0; discarded < reading % 100; ++discarded)
        random_next(generator);
}
