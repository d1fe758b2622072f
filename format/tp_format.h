// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// A .tp file indexes a text of strings, each ended by a form feed (the last one runs
// to the end of the text):
//
//   offset 0        string count N, unsigned 16-bit
//   offset 2 + 4k   entry k: byte position in the text where string k begins, unsigned 32-bit
//
// All little-endian, with no signature, version, padding or trailer, so the file is
// exactly 2 + 4N bytes and string k is one seek away. The file is moved as 16-bit
// words: an entry as its low word and then its high word, which on disk is the same
// four bytes as one little-endian 32-bit value.

inline constexpr unsigned char string_separator = 0x0C;

inline constexpr std::uint32_t count_size = 2;
inline constexpr std::uint32_t entry_size = 4;

// The count is 16 bits wide and an entry 32 bits wide: the two limits of the format.
inline constexpr std::uint32_t max_strings = 0xFFFF;
inline constexpr std::uint64_t max_string_offset = 0xFFFF'FFFF;

// Entry k always as a 32-bit value: from k = 16,384 on (2 + 4k = 65,538) it no longer
// fits 16 bits.
constexpr std::uint32_t entry_position(std::uint32_t k)
{
    return count_size + entry_size * k;
}

constexpr std::uint64_t tp_file_size(std::uint32_t string_count)
{
    return count_size + std::uint64_t{entry_size} * string_count;
}

// The value of an entry from its four bytes on disk, for code that looks at a whole
// table at once rather than word by word.
constexpr std::uint32_t entry_value(const unsigned char* bytes)
{
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8U | std::uint32_t{bytes[2]} << 16U
        | std::uint32_t{bytes[3]} << 24U;
}

inline constexpr std::uint64_t max_tp_file_size = tp_file_size(max_strings);

constexpr std::uint16_t low_word(std::uint32_t value)
{
    return static_cast<std::uint16_t>(value & 0xFFFF);
}

constexpr std::uint16_t high_word(std::uint32_t value)
{
    return static_cast<std::uint16_t>(value >> 16);
}
