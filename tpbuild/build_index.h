// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

// tpbuild [--force] [--quiet] <infile> <outfile>: writes the .tp file of a form-feed
// separated text.
// `arguments` leaves out the program's name. Returns the exit status; a run stopped by a
// request to end it removes what it wrote and ends as that request would have, so it
// does not return.
int run_tpbuild(std::span<const char* const> arguments, std::FILE* out, std::FILE* err);

// interrupted: a stop request came (see hold_off_stop_requests), which ends the run.
enum class scan_status { finished, read_failed, too_many_strings, text_too_large, interrupted };

struct scan_result {
    scan_status status;
    std::uint32_t separators;  // found before the scan ended
    // No separator, but more than one line: most likely a list kept without separators.
    bool lines_in_one_string;
    // And its first line ends in CR LF: a line that holds a CR alone is not an empty one.
    bool crlf_lines;
};

// Reads the text to its end, `block` bytes at a time, and puts into `table` (laid out as
// the .tp file, its count left alone) the position that follows each separator: where
// the next string begins. `table` holds the largest .tp file. Until the first separator
// it also watches for a second line.
scan_result scan_text(int input, std::span<unsigned char> block, std::span<unsigned char> table);
