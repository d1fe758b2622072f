// SPDX-License-Identifier: MIT
#pragma once

// tpmix's exit statuses, each with its one meaning, as docs/usage.md and tpmix.1 list
// them: every file of tpmix takes its statuses from here. No run ends with 3.
namespace mix_status {

inline constexpr int usage = 1;  // a mistake on the command line
// the file cannot be opened for reading and writing, is not a regular file, or holds no
// index yet
inline constexpr int tp_open = 2;
// reading or writing the file fails: the count, the table, the journal, an exchange, the
// flush or the close; or the system's random source cannot be read
inline constexpr int read_write = 4;
// Kept for completeness, as docs/usage.md lists it: a seek before a slot's read or write
// ("fseek() for .tp file failed"). The table is read once and each slot written at its
// position, so no run ends with it, and its number stays unused (see CHANGELOG.md, 1.2.0).
inline constexpr int seek = 5;
// the file's size does not match its count, or it is a standard stream of the run
inline constexpr int refused = 6;
inline constexpr int standard_output = 7;  // a line cannot be written to standard output

}  // namespace mix_status
