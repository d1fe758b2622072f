// SPDX-License-Identifier: MIT
#pragma once

// Lines that more than one tool prints about a file it reads, each written once, here, so
// that one grep finds where it comes from. A line only one routine prints lives there.

inline constexpr const char* text_read_message = "input file read error: %s\n";
inline constexpr const char* size_mismatch_message = ".tp file size does not match its string count: %s\n";
