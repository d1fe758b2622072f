// SPDX-License-Identifier: MIT
#pragma once

// Lines that more than one tool prints, each written once, here, so that one grep finds
// where it comes from. A line only one routine prints lives there.

inline constexpr const char* total_message = "total strings: %llu\n";  // tpbuild's and tpmix's count

inline constexpr const char* text_read_message = "input file read error: %s\n";
inline constexpr const char* size_mismatch_message = ".tp file size does not match its string count: %s\n";
inline constexpr const char* tp_open_message = ".tp file open error: %s\n";
// A wide table larger than the memory a run can have, with the bytes it needs: tpmix's,
// tpcheck's and tpshow's refusal before anything of it is read.
inline constexpr const char* table_memory_message = "not enough memory for the table: %llu bytes\n";
