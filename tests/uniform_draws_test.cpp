// SPDX-License-Identifier: MIT
// The draws below a bound and their two sources: SplitMix64's words, the product of two
// words, Lemire's rejection, and ChaCha20 keyed from the system's random source.
#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

#include "system_draws.h"
#include "uniform_draws.h"

namespace {

TEST(splitmix64, gives_its_published_words_from_state_0)
{
    splitmix64 generator{0};
    EXPECT_EQ(splitmix64_next(generator), 0xE220A8397B1DCDAFU);
    EXPECT_EQ(splitmix64_next(generator), 0x6E789E6AA1B965F4U);
    EXPECT_EQ(splitmix64_next(generator), 0x06C45D188009454FU);
}

TEST(splitmix64, a_state_of_all_ones_wraps_around)
{
    splitmix64 generator{0xFFFFFFFFFFFFFFFFU};
    EXPECT_EQ(splitmix64_next(generator), 0xE4D971771B652C20U);
    EXPECT_EQ(generator.state, 0x9E3779B97F4A7C14U);
}

TEST(multiply_wide, gives_both_halves_of_the_product)
{
    struct product_case {
        std::uint64_t x, y, high, low;
    };
    const product_case cases[] = {
        {0, 0xFFFFFFFFFFFFFFFFU, 0, 0},
        {1, 0xFFFFFFFFFFFFFFFFU, 0, 0xFFFFFFFFFFFFFFFFU},
        {0xFFFFFFFFFFFFFFFFU, 0xFFFFFFFFFFFFFFFFU, 0xFFFFFFFFFFFFFFFEU, 1},
        {0x100000000U, 0x100000000U, 1, 0},
        {0x8000000000000000U, 3, 1, 0x8000000000000000U},
        {0xFFFFFFFFFFFFFFFFU, 65535, 65534, 0xFFFFFFFFFFFF0001U},
        {0x123456789ABCDEF0U, 0x0FEDCBA987654321U, 0x0121FA00AD77D742U, 0x2236D88FE5618CF0U},
    };
    for (const product_case& c : cases) {
        const wide_product product = multiply_wide(c.x, c.y);
        EXPECT_EQ(product.high, c.high) << std::hex << c.x << " * " << c.y;
        EXPECT_EQ(product.low, c.low) << std::hex << c.x << " * " << c.y;
    }
}

// Draws from a list, counting how many were taken.
struct scripted_draws {
    std::vector<std::uint64_t> words;
    std::size_t taken = 0;
    std::optional<std::uint64_t> operator()()
    {
        if (taken == words.size())
            return std::nullopt;
        return words[taken++];
    }
};

TEST(bounded_draw, takes_the_high_word_and_draws_again_only_below_the_threshold)
{
    struct draw_case {
        std::uint64_t bound;
        std::vector<std::uint64_t> words;
        std::optional<std::uint64_t> result;
        std::size_t taken;
    };
    // Bound 3: 2^64 mod 3 is 1, so only a low word of 0 is drawn again.
    const draw_case cases[] = {
        {3, {0x8000000000000000U}, 1, 1},
        {3, {0xFFFFFFFFFFFFFFFFU}, 2, 1},
        {3, {0, 0x5555555555555556U}, 1, 2},  // low word 0: drawn again; then 2^64 + 2
        {3, {0, 0, 0xAAAAAAAAAAAAAAABU}, 2, 3},
        {3, {0x5555555555555555U}, 0, 1},  // 2^64 - 1: low word not below the bound
        {1, {0}, 0, 1},  // 2^64 mod 1 is 0: nothing is drawn again
        // Bound 2^63 + 1: 2^64 mod bound is 2^63 - 1.
        {0x8000000000000001U, {1}, 0, 1},
        {0x8000000000000001U, {0, 1}, 0, 2},
        {0x8000000000000001U, {0xFFFFFFFFFFFFFFFFU}, 0x8000000000000000U, 1},  // low word 2^63 - 1: kept
        {3, {}, std::nullopt, 0},
        {3, {0, 0}, std::nullopt, 2},
    };
    for (const draw_case& c : cases) {
        scripted_draws draws{c.words};
        EXPECT_EQ(bounded_draw(c.bound, draws), c.result) << c.bound << ", " << c.words.size() << " words";
        EXPECT_EQ(draws.taken, c.taken) << c.bound << ", " << c.words.size() << " words";
    }
}

}  // namespace

namespace {

// Pearson's statistic over `cells` equally likely values, from `draws` draws.
double chi_square(const std::vector<std::size_t>& counts, std::size_t draws)
{
    const double expected = static_cast<double>(draws) / static_cast<double>(counts.size());
    double sum = 0;
    for (const std::size_t count : counts)
        sum += (static_cast<double>(count) - expected) * (static_cast<double>(count) - expected) / expected;
    return sum;
}

// 60,000 draws into 6 values (5 degrees of freedom): a statistic above 35.9 has a chance
// below 1e-6 for a uniform source, so this fails for a biased draw, not by chance.
TEST(system_draw_below, every_value_comes_about_equally_often)
{
    system_draws draws;
    std::vector<std::size_t> counts(6);
    const std::size_t total = 60000;
    for (std::size_t k = 0; k < total; ++k) {
        const std::optional<std::uint64_t> drawn = system_draw_below(6, draws);
        ASSERT_TRUE(drawn.has_value());
        ASSERT_LT(*drawn, 6U);
        ++counts[static_cast<std::size_t>(*drawn)];
    }
    EXPECT_LT(chi_square(counts, total), 35.9);
}

// The words run on across ChaCha20's blocks of 64 bytes, as the old blocks of 8 KiB of the
// system's did: 3,072 words, 384 blocks, all different.
TEST(next_system_draw, gives_fresh_words_across_blocks)
{
    system_draws draws;
    std::vector<std::uint64_t> words;
    for (std::size_t k = 0; k < 3072; ++k) {
        const std::optional<std::uint64_t> word = next_system_draw(draws);
        ASSERT_TRUE(word.has_value());
        words.push_back(*word);
    }
    std::sort(words.begin(), words.end());
    EXPECT_EQ(std::adjacent_find(words.begin(), words.end()), words.end());
}

// Each set of draws takes a key of its own from the system: two never start alike (the
// chance of it is 2^-64 a word).
TEST(next_system_draw, each_set_of_draws_has_a_key_of_its_own)
{
    system_draws first;
    system_draws second;
    for (int k = 0; k < 4; ++k) {
        const std::optional<std::uint64_t> one = next_system_draw(first);
        const std::optional<std::uint64_t> other = next_system_draw(second);
        ASSERT_TRUE(one.has_value() && other.has_value());
        EXPECT_NE(*one, *other) << k;
    }
    EXPECT_TRUE(first.keyed && second.keyed);
    EXPECT_NE(first.words.input, second.words.input);
}

}  // namespace
