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

inline constexpr std::uint64_t max_tp_file_size = tp_file_size(max_strings);

constexpr std::uint16_t low_word(std::uint32_t value)
{
    return static_cast<std::uint16_t>(value & 0xFFFF);
}

constexpr std::uint16_t high_word(std::uint32_t value)
{
    return static_cast<std::uint16_t>(value >> 16);
}

// The word codec: a 16-bit value as two bytes, low byte first, and back. Every value,
// 0xFFFF included, is an ordinary word.
constexpr std::uint16_t read_word(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8U);
}

constexpr void write_word(unsigned char* bytes, std::uint16_t value)
{
    bytes[0] = static_cast<unsigned char>(value & 0xFFU);
    bytes[1] = static_cast<unsigned char>(value >> 8U);
}

// The count from the first two bytes of a .tp file.
constexpr std::uint16_t count_value(const unsigned char* bytes)
{
    return read_word(bytes);
}

// Whether `size` is that of a .tp file of at least one entry: what a file must have
// before its first two bytes are worth reading to tell whether it is one.
constexpr bool is_tp_file_size(std::uint64_t size)
{
    return size >= tp_file_size(1) && size <= max_tp_file_size && (size - count_size) % entry_size == 0;
}

// Whether a file of `size` bytes whose first two bytes are `first_two` is shaped as a .tp
// file of at least one entry: its size is 2 + 4 times the count those bytes give. Every
// index tpbuild writes is; a text only by chance, since of the 65,536 values its first two
// bytes can take, at most one fits its size.
constexpr bool has_tp_file_shape(std::uint64_t size, const unsigned char* first_two)
{
    return is_tp_file_size(size) && size == tp_file_size(count_value(first_two));
}

// An entry from its four bytes and back: its low word, then its high word.
constexpr std::uint32_t entry_value(const unsigned char* bytes)
{
    return std::uint32_t{read_word(bytes)} | std::uint32_t{read_word(bytes + 2)} << 16U;
}

constexpr void write_entry(unsigned char* bytes, std::uint32_t value)
{
    write_word(bytes, low_word(value));
    write_word(bytes + 2, high_word(value));
}
