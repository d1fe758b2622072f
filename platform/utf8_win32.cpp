// SPDX-License-Identifier: MIT
#include "utf8_win32.h"

#include <cstdint>

namespace {

// Converts names between the UTF-16 of Windows' wide calls and UTF-8: one way by hand, so that a
// lone surrogate still comes out as three bytes, the other through MultiByteToWideChar, whose
// flags decide what malformed input becomes.
void append_utf8(std::string& bytes, std::uint32_t code_point)
{
    const auto byte = [&bytes](std::uint32_t value) { bytes += static_cast<char>(value); };
    if (code_point < 0x80U) {
        byte(code_point);
    } else if (code_point < 0x800U) {
        byte(0xC0U | code_point >> 6U);
        byte(0x80U | (code_point & 0x3FU));
    } else if (code_point < 0x1'0000U) {
        byte(0xE0U | code_point >> 12U);
        byte(0x80U | (code_point >> 6U & 0x3FU));
        byte(0x80U | (code_point & 0x3FU));
    } else {
        byte(0xF0U | code_point >> 18U);
        byte(0x80U | (code_point >> 12U & 0x3FU));
        byte(0x80U | (code_point >> 6U & 0x3FU));
        byte(0x80U | (code_point & 0x3FU));
    }
}

bool is_high_surrogate(wchar_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(wchar_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string utf8_of(const wchar_t* wide)
{
    std::string bytes;
    for (const wchar_t* unit = wide; *unit != L'\0'; ++unit) {
        std::uint32_t code_point = static_cast<std::uint16_t>(*unit);
        // At worst unit[1] is the ending NUL, which is no low surrogate, so this never reads past
        // the string.
        if (is_high_surrogate(unit[0]) && is_low_surrogate(unit[1])) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80.
            code_point = 0x1'0000U + ((code_point - 0xD800U) << 10U)
                + (static_cast<std::uint16_t>(unit[1]) - 0xDC00U);
            ++unit;
        }
        append_utf8(bytes, code_point);
    }
    return bytes;
}

std::wstring wide_of(const char* utf8, int length, DWORD flags)
{
    const int size = MultiByteToWideChar(CP_UTF8, flags, utf8, length, nullptr, 0);
    // Zero means a failure or a zero length; the caller gets an empty string for both.
    if (size <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, flags, utf8, length, wide.data(), size);
    // A negative length makes the size count the NUL: "abc" gives 4, cut to 3.
    if (length < 0)
        wide.resize(static_cast<std::size_t>(size - 1));  // the terminating NUL
    return wide;
}
