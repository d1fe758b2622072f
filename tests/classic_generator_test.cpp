// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <vector>

#include "classic_generator.h"

namespace {

std::vector<std::uint16_t> first_five(classic_generator& generator)
{
    std::vector<std::uint16_t> values;
    values.reserve(5);
    for (int i = 0; i < 5; ++i)
        values.push_back(random_next(generator));
    return values;
}

TEST(random_next, yields_the_documented_sequences)
{
    const std::pair<std::uint16_t, std::vector<std::uint16_t>> cases[] = {
        {1, {41, 18467, 6334, 26500, 19169}},
        {12345, {7584, 19164, 25795, 22125, 5828}},
        {0, {38, 7719, 21238, 2437, 8855}},
    };
    for (const auto& [seed, expected] : cases) {
        classic_generator generator;
        random_seed(generator, seed);
        EXPECT_EQ(first_five(generator), expected) << "seed " << seed;
    }
}

TEST(random_next, stays_within_15_bits)
{
    classic_generator generator;
    random_seed(generator, 0xFFFF);
    for (int i = 0; i < 100000; ++i)
        ASSERT_LE(random_next(generator), 32767);
}

// How many values a warm-up discarded: the period is 2^32, so the state tells.
int discarded_by_warm_up(const clock_reading& clock)
{
    classic_generator warmed;
    random_seed(warmed, 77);
    random_warm_up(warmed, clock);
    classic_generator fresh;
    random_seed(fresh, 77);
    for (int discarded = 0; discarded < 200; ++discarded) {
        if (fresh.state == warmed.state)
            return discarded;
        random_next(fresh);
    }
    return -1;
}

TEST(random_warm_up, discards_the_reading_mod_100_while_the_clock_stands_still)
{
    const std::pair<std::int64_t, int> cases[]
        = {{1700000000, 0}, {1700000001, 1}, {1700000042, 42}, {1700000099, 99}};
    for (const auto& [reading, discarded] : cases)
        EXPECT_EQ(discarded_by_warm_up([still = reading] { return still; }), discarded) << reading;
}

TEST(random_warm_up, a_new_second_bounds_the_rest_of_it)
{
    // The clock reads ...50 for the first ten tests, then moves on.
    const std::pair<std::int64_t, int> cases[] = {
        {1000000105, 10},  // a remainder below the ten already discarded ends it at once
        {1000000120, 20},  // a larger one lets it go on to that remainder
    };
    for (const auto& [later, discarded] : cases) {
        int readings = 0;
        const clock_reading moving
            = [&readings, later = later] { return ++readings <= 10 ? std::int64_t{1000000050} : later; };
        EXPECT_EQ(discarded_by_warm_up(moving), discarded) << later;
    }
}

}  // namespace
