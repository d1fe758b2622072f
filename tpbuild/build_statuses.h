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
// Kept for completeness, as docs/usage.md lists it: the table is gathered in memory and
// written in one piece, so no run ends with it, and its number stays unused (see
// CHANGELOG.md, 1.2.0).
inline constexpr int beginning = 4;  // "write error on beginning"
// "write error during processing": a block of a wide index's entries cannot be written as
// the text is scanned, or the scratch file they go into cannot be made
inline constexpr int processing = 5;
// the journal, the table (a wide index's header, or its copy into the output) or the new
// file's name cannot be written, flushed or cut, or the output cannot be closed
inline constexpr int ending = 6;
// Kept for completeness, as docs/usage.md lists it: more strings, or a larger text, than a
// classic .tp file holds, which earlier releases refused ("too many strings", "text file
// too large"). Such a text gets the wide layout, so no run ends with it.
inline constexpr int beyond_format = 7;
inline constexpr int read_error = 8;  // reading <infile> fails before its end
inline constexpr int standard_output = 9;  // the total cannot be written to standard output

}  // namespace build_status
