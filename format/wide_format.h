// SPDX-License-Identifier: MIT
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "tp_format.h"

// The wide .tp file, for a text the classic layout cannot describe (more than 65,535
// strings, or a string that begins at 2^32 or later). All little-endian:
//
//   offset 0        0, 16-bit: a count no classic index has, since a text holds a string
//   offset 2        the signature, the six ASCII bytes TPWIDE
//   offset 8        string count N, unsigned 64-bit, at least 1
//   offset 16 + 8k  entry k: byte position in the text where string k begins, unsigned 64-bit
//
// The file is exactly 16 + 8N bytes, with no other field. A classic file is told by its
// size, 2 + 4 times its first word; a wide one by its first word 0, its signature and its
// size. Any other file is neither.

inline constexpr unsigned char wide_signature[6] = {'T', 'P', 'W', 'I', 'D', 'E'};
inline constexpr std::uint64_t wide_header_size = 16;
inline constexpr std::uint64_t wide_entry_size = 8;

// The most entries a wide file can have: its size still fits 64 bits.
inline constexpr std::uint64_t max_wide_strings = (UINT64_MAX - wide_header_size) / wide_entry_size;

constexpr std::uint64_t wide_entry_position(std::uint64_t k)
{
    return wide_header_size + wide_entry_size * k;
}

constexpr std::uint64_t wide_file_size(std::uint64_t string_count)
{
    return wide_entry_position(string_count);
}

// Whether `size` is that of a wide file of at least one entry: what a file must have before
// its first bytes are worth reading to tell whether it is one.
constexpr bool is_wide_file_size(std::uint64_t size)
{
    return size >= wide_file_size(1) && (size - wide_header_size) % wide_entry_size == 0;
}

// The 64-bit codec: eight bytes, lowest first, and back. On a little-endian host they are
// the value's own bytes, copied whole: a build writes one for every string, and the
// compilers make eight stores of the loop.
constexpr std::uint64_t read_wide_value(const unsigned char* bytes)
{
    std::uint64_t value = 0;
    if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    for (int at = 7; at >= 0; --at)
        value = value << 8U | bytes[at];
    return value;
}

constexpr void write_wide_value(unsigned char* bytes, std::uint64_t value)
{
    if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
        std::memcpy(bytes, &value, sizeof value);
        return;
    }
    for (int at = 0; at < 8; ++at)
        bytes[at] = static_cast<unsigned char>(value >> (8U * static_cast<unsigned>(at)));
}

// The first 16 bytes of a wide file of `string_count` strings.
constexpr void write_wide_header(unsigned char* bytes, std::uint64_t string_count)
{
    write_word(bytes, 0);
    for (std::size_t at = 0; at < sizeof wide_signature; ++at)
        bytes[2 + at] = wide_signature[at];
    write_wide_value(bytes + 8, string_count);
}

enum class tp_layout { neither, classic, wide };

// What a file is as a .tp file, and its string count when it is one.
struct tp_shape {
    tp_layout layout = tp_layout::neither;
    std::uint64_t count = 0;
};

// The number of first bytes a file's shape is told from: the wide header. A shorter
// file is given with as many as it has.
inline constexpr std::size_t shape_bytes = wide_header_size;

// The shape of a file of `size` bytes whose first bytes are `head` (at most shape_bytes
// of them, fewer only when the file is shorter).
constexpr tp_shape shape_of_tp_file(std::uint64_t size, std::span<const unsigned char> head)
{
    if (head.size() >= count_size && has_tp_file_shape(size, head.data()))
        return {tp_layout::classic, count_value(head.data())};
    if (head.size() < wide_header_size || read_word(head.data()) != 0)
        return {};
    for (std::size_t at = 0; at < sizeof wide_signature; ++at)
        if (head[2 + at] != wide_signature[at])
            return {};
    const std::uint64_t count = read_wide_value(head.data() + 8);
    if (count == 0 || count > max_wide_strings || size != wide_file_size(count))
        return {};
    return {tp_layout::wide, count};
}

// Where entry k lies in a file of `layout`, and its size there.
constexpr std::uint64_t entry_offset_in(tp_layout layout, std::uint64_t k)
{
    return layout == tp_layout::wide ? wide_entry_position(k) : count_size + entry_size * k;
}

constexpr std::uint64_t entry_size_in(tp_layout layout)
{
    return layout == tp_layout::wide ? wide_entry_size : entry_size;
}

// Entry bytes of `layout` as a value.
constexpr std::uint64_t entry_value_in(tp_layout layout, const unsigned char* bytes)
{
    return layout == tp_layout::wide ? read_wide_value(bytes) : entry_value(bytes);
}

// Whether the classic layout describes a text of `string_count` strings whose last
// string begins at `last_start`: tpbuild writes it for every such text, unless asked
// for the wide one.
constexpr bool classic_layout_holds(std::uint64_t string_count, std::uint64_t last_start)
{
    return string_count <= max_strings && last_start <= max_string_offset;
}
