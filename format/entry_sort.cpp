// SPDX-License-Identifier: MIT
#include "entry_sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

namespace {

// The widest digit of a pass. A pass of a wide digit scatters its keys to many places and
// one of a narrow digit to few, each cheaply (measured on 65,535 keys of 21 bits: a pass
// of 14 bits then one of 7 took a quarter of the time of two of 11).
constexpr unsigned widest_digit = 14;

// Of the keys that are parted in place: the digit of a part.
constexpr unsigned parting_digit = 11;

std::size_t digit_of(std::uint64_t key, unsigned shift, std::uint64_t mask)
{
    return static_cast<std::size_t>((key >> shift) & mask);
}

// One pass of a counting sort from `from` into `to` by the digit of `width` bits at `shift`;
// stable, so that the passes before it still order keys of equal digits.
void count_into(std::span<const std::uint64_t> from, std::uint64_t* to, unsigned shift, unsigned width)
{
    // Places count up to the keys' number, which is at most the scratch's; only the first
    // 2^width are used, and set.
    std::array<std::uint32_t, std::size_t{1} << widest_digit> places;
    const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
    std::fill_n(places.begin(), static_cast<std::size_t>(mask) + 1, 0U);
    for (const std::uint64_t key : from)
        ++places[digit_of(key, shift, mask)];
    std::uint32_t place = 0;
    for (std::size_t d = 0; d <= mask; ++d)
        place += std::exchange(places[d], place);
    for (const std::uint64_t key : from)
        to[places[digit_of(key, shift, mask)]++] = key;
}

// Keys that differ only in bits [low, high), through a scratch that holds them all: a first
// pass as wide as a digit can be, then the bits left in as few passes as the widest digit
// allows, of equal widths.
void sort_through(std::span<std::uint64_t> keys, unsigned low, unsigned high,
                  std::span<std::uint64_t> scratch)
{
    std::span<std::uint64_t> from = keys;
    std::span<std::uint64_t> to = scratch.first(keys.size());
    const auto pass = [&](unsigned shift, unsigned width) {
        count_into(from, to.data(), shift, width);
        std::swap(from, to);
    };
    const unsigned first = std::min(high - low, widest_digit);
    pass(low, first);
    const unsigned rest = high - low - first;
    if (rest > 0) {
        const unsigned passes = (rest + widest_digit - 1) / widest_digit;
        const unsigned width = (rest + passes - 1) / passes;
        for (unsigned shift = low + first; shift < high; shift += width)
            pass(shift, std::min(width, high - shift));
    }
    if (from.data() != keys.data())
        std::copy(from.begin(), from.end(), keys.begin());
}

// Parts the keys in place into buckets by their bits [shift, shift + width): the cycle of
// each key is followed until it closes, each key moved once. The buckets' bounds go into
// `ends` (ends[b] is where bucket b ends).
void part_in_place(std::span<std::uint64_t> keys, unsigned shift, unsigned width,
                   std::array<std::size_t, std::size_t{1} << parting_digit>& ends)
{
    const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
    std::array<std::size_t, std::size_t{1} << parting_digit> next{};
    for (const std::uint64_t key : keys)
        ++next[digit_of(key, shift, mask)];
    std::size_t place = 0;
    for (std::size_t b = 0; b <= mask; ++b) {
        place += std::exchange(next[b], place);
        ends[b] = place;
    }
    for (std::size_t b = 0; b <= mask; ++b) {
        while (next[b] < ends[b]) {
            std::uint64_t key = keys[next[b]];
            for (std::size_t home = digit_of(key, shift, mask); home != b; home = digit_of(key, shift, mask))
                std::swap(key, keys[next[home]++]);
            keys[next[b]++] = key;
        }
    }
}

// The first parting takes as few bits as leave buckets of about half the scratch, were the
// keys spread evenly; a bucket still larger than the scratch is parted by a whole digit at
// a time, so that no more than seven levels are ever open, however the keys fall.
void sort_between(std::span<std::uint64_t> keys, unsigned low, unsigned high,
                  std::span<std::uint64_t> scratch, bool first_level)
{
    if (keys.size() < 2 || high <= low)
        return;
    if (keys.size() <= scratch.size()) {
        sort_through(keys, low, high, scratch);
        return;
    }
    unsigned width = parting_digit;
    if (first_level)
        for (width = 1; width < parting_digit && (keys.size() >> width) > scratch.size() / 2;)
            ++width;
    width = std::min(width, high - low);
    const unsigned shift = high - width;
    std::array<std::size_t, std::size_t{1} << parting_digit> ends{};
    part_in_place(keys, shift, width, ends);
    std::size_t begin = 0;
    for (std::size_t b = 0; b < (std::size_t{1} << width); ++b) {
        sort_between(keys.subspan(begin, ends[b] - begin), low, shift, scratch, false);
        begin = ends[b];
    }
}

}  // namespace

void sort_by_bits_from(std::span<std::uint64_t> keys, unsigned low, std::span<std::uint64_t> scratch)
{
    std::uint64_t highest = 0;
    for (const std::uint64_t key : keys)
        highest |= key;
    const unsigned high = low >= 64 ? low : static_cast<unsigned>(std::bit_width(highest >> low)) + low;
    sort_by_bits(keys, low, high, scratch);
}

void sort_by_bits(std::span<std::uint64_t> keys, unsigned low, unsigned high,
                  std::span<std::uint64_t> scratch)
{
    sort_between(keys, low, high, scratch, true);
}
