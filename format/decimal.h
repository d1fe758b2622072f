// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string_view>

// A whole number as the tools take one on their command line: decimal digits only,
// leading zeros allowed, no sign and no space. False for anything else, and for a number
// above `largest`, however many digits it has.
constexpr bool parse_decimal(std::string_view digits, std::uint64_t largest, std::uint64_t& value)
{
    if (digits.empty())
        return false;
    std::uint64_t number = 0;
    for (const char digit : digits) {
        if (digit < '0' || digit > '9')
            return false;
        const auto added = static_cast<std::uint64_t>(digit - '0');
        if (number > (largest - added) / 10 || added > largest)
            return false;
        number = number * 10 + added;
    }
    value = number;
    return true;
}
