// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <span>
#include <string_view>

// Whether a string holds some words, as tpshow --match looks for them: as bytes, the
// ASCII letters folded when asked, so that a text in any encoding is searched alike and
// no byte of another script is taken for a letter.

constexpr unsigned char ascii_lower(unsigned char byte)
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

// Empty words are held by every string, the empty one included.
constexpr bool holds_words(std::span<const unsigned char> bytes, std::string_view words, bool ignore_case)
{
    if (words.empty())
        return true;
    const auto same = [ignore_case](unsigned char one, char other) {
        const auto byte = static_cast<unsigned char>(other);
        return ignore_case ? ascii_lower(one) == ascii_lower(byte) : one == byte;
    };
    return std::search(bytes.begin(), bytes.end(), words.begin(), words.end(), same) != bytes.end();
}
