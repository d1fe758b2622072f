// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>

// The sort that puts a table's entries in text order for the verdict (index_check.h):
// radix passes, so its time grows with the number of entries, not with that number times
// its logarithm, as a comparison sort's does. Keys are 64-bit; the order is that of their
// bits from `low` up, the bits below `low` left out of it (they number the entries, whose
// order among equal values no verdict needs).
//
// Keys that `scratch` holds are sorted by passes of a counting sort between the two,
// lowest digit first. More keys than that are first parted in place into buckets by their
// highest digit, each bucket then sorted the same way: no room beside the keys is asked
// for, whatever their number.
void sort_by_bits_from(std::span<std::uint64_t> keys, unsigned low, std::span<std::uint64_t> scratch);

// The same, for keys whose bits from `high` up are all zero.
void sort_by_bits(std::span<std::uint64_t> keys, unsigned low, unsigned high,
                  std::span<std::uint64_t> scratch);
