// SPDX-License-Identifier: MIT
#pragma once

// tpbuild's exit statuses, each with its one meaning, as docs/usage.md and tpbuild.1 list
// them: every file of tpbuild takes its statuses from here.
namespace build_status {

inline constexpr int usage = 1;  // a mistake on the command line
// <infile> cannot be opened, is shaped as a .tp file, or is a standard stream of the run
inline constexpr int input_open = 2;
// <outfile> cannot be opened or made, or is refused before anything is written to it
inline constexpr int output_open = 3;
// Kept for completeness, as docs/usage.md lists them: the table is gathered in memory and
// written in one piece, so no run ends with them, and their numbers stay unused (see
// CHANGELOG.md, 1.2.0).
inline constexpr int beginning = 4;  // "write error on beginning"
inline constexpr int processing = 5;  // "write error during processing"
// the journal, the table or the new file's name cannot be written, flushed or cut, or the
// output cannot be closed
inline constexpr int ending = 6;
inline constexpr int beyond_format = 7;  // more strings, or a larger text, than a .tp file holds
inline constexpr int read_error = 8;  // reading <infile> fails before its end
inline constexpr int standard_output = 9;  // the total cannot be written to standard output

}  // namespace build_status
