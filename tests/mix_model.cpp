// SPDX-License-Identifier: MIT
#include "mix_model.h"

#include <array>
#include <utility>

namespace {

// Replays the tools' mixes on a vector and returns the text they print with the reordered entries.
// model_mix and model_seeded_mix reduce a clock or a seed to a 16-bit state and a warm-up count
// and share classic_mix; model_full_mix has its own generator and draws bounded indexes through
// 128-bit products held as 16-bit digits. Entries come in by value, so the caller's vector keeps
// its order.
std::string progress_line(std::uint32_t k, std::uint32_t a, std::uint32_t b)
{
    return "exchanging #" + std::to_string(k + 1) + ": " + std::to_string(a) + " and " + std::to_string(b)
        + "\n";
}

mix_outcome classic_mix(std::vector<std::uint32_t> entries, std::uint32_t seed, std::uint64_t warm_up,
                        std::uint32_t exchanges)
{
    std::uint32_t state = seed;
    const auto next = [&state] {
        // Unsigned wrap-around gives the arithmetic mod 2^32. From state 1 the first value is
        // 2745024 >> 16 = 41.
        state = state * 214013U + 2531011U;
        return (state >> 16) & 0x7FFFU;
    };
    for (std::uint64_t i = 0; i < warm_up; ++i)
        next();

    const auto n = static_cast<std::uint32_t>(entries.size());
    std::string out = "total strings: " + std::to_string(n) + "\n";
    // For n of 0 or 1, n / 2 is 0, so the body never reaches % n with n zero.
    for (std::uint32_t k = 0; k < n / 2 && k < exchanges; ++k) {
        // Draw order matters: a takes the earlier value. Both may name the same entry, which
        // leaves the table unchanged.
        const std::uint32_t a = next() % n;
        const std::uint32_t b = next() % n;
        if (k % 100 == 0)
            out += progress_line(k, a, b);
        std::swap(entries[a], entries[b]);
    }
    return {out, entries};
}

// x × m in 16-bit digits, least significant first, by the schoolbook method.
std::array<std::uint32_t, 8> digits_of_product(std::uint64_t x, std::uint64_t m)
{
    std::array<std::uint32_t, 8> product{};
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint32_t carry = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const auto xi = static_cast<std::uint32_t>((x >> (16 * i)) & 0xFFFFU);
            const auto mj = static_cast<std::uint32_t>((m >> (16 * j)) & 0xFFFFU);
            // The largest sum, 0xFFFF * 0xFFFF + 0xFFFF + 0xFFFF, is 0xFFFFFFFF, so the carry
            // stays within 16 bits.
            const std::uint64_t sum = std::uint64_t{xi} * mj + product[i + j] + carry;
            product[i + j] = static_cast<std::uint32_t>(sum & 0xFFFFU);
            carry = static_cast<std::uint32_t>(sum >> 16);
        }
        // No earlier row has reached this digit, so it is still zero here.
        product[i + 4] += carry;
    }
    return product;
}

// Joins four digits from `first` up: 0 gives the product's low 64 bits, 4 its high 64.
std::uint64_t word_of(const std::array<std::uint32_t, 8>& digits, std::size_t first)
{
    std::uint64_t word = 0;
    for (std::size_t k = 4; k > 0; --k)
        word = word << 16 | digits[first + k - 1];
    return word;
}

}  // namespace

mix_outcome model_mix(std::vector<std::uint32_t> entries, std::int64_t clock, std::uint32_t exchanges)
{
    return classic_mix(std::move(entries), static_cast<std::uint32_t>(clock) & 0xFFFFU,
                       static_cast<std::uint64_t>(clock % 100), exchanges);
}

mix_outcome model_seeded_mix(std::vector<std::uint32_t> entries, std::uint64_t seed)
{
    return classic_mix(std::move(entries), static_cast<std::uint32_t>(seed & 0xFFFFU), seed % 100,
                       0xFFFFFFFF);
}

mix_outcome model_full_mix(std::vector<std::uint32_t> entries, std::uint64_t seed)
{
    std::uint64_t s = seed;
    const auto next = [&s] {
        s += 0x9E3779B97F4A7C15U;
        std::uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9U;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBU;
        return z ^ (z >> 31);
    };
    const auto bounded = [&next](std::uint64_t m) {
        std::array<std::uint32_t, 8> p = digits_of_product(next(), m);
        // The threshold t is below m, so a low word of m or more needs no division.
        if (word_of(p, 0) < m) {
            // 0 - m wraps to 2^64 - m, so t is 2^64 mod m. For m = 3 that is 1, and just a low
            // word of 0 is drawn again.
            const std::uint64_t t = (0 - m) % m;
            while (word_of(p, 0) < t)
                p = digits_of_product(next(), m);
        }
        return word_of(p, 4);
    };
    const auto n = static_cast<std::uint32_t>(entries.size());
    std::string out = "total strings: " + std::to_string(n) + "\n";
    // Written k + 1 < n so that an empty table does not wrap; n - k is then at least 2.
    for (std::uint32_t k = 0; k + 1 < n; ++k) {
        const auto j = static_cast<std::uint32_t>(k + bounded(n - k));
        if (k % 100 == 0)
            out += progress_line(k, k, j);
        std::swap(entries[k], entries[j]);
    }
    return {out, entries};
}
