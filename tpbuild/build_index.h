// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

// tpbuild [--force] [--quiet] [--wide] <infile> <outfile>: writes the .tp file of a
// form-feed separated text.
// `arguments` leaves out the program's name. Returns the exit status; a run stopped by a
// request to end it removes what it wrote and ends as that request would have, so it
// does not return.
int run_tpbuild(std::span<const char* const> arguments, std::FILE* out, std::FILE* err);

// interrupted: a stop request came (see hold_off_stop_requests), which ends the run.
// write_failed: a block of wide entries could not be written, or their file not made.
enum class scan_status { finished, read_failed, too_many_strings, text_too_large, interrupted, write_failed };

struct scan_result {
    scan_status status;
    std::uint32_t separators;  // put into the classic table before the scan ended or turned wide
    // No separator, but more than one line: most likely a list kept without separators.
    bool lines_in_one_string;
    // And its first line ends in CR LF: a line that holds a CR alone is not an empty one.
    bool crlf_lines;
    std::uint64_t strings = 0;  // found before the scan ended, in either layout
    bool wide = false;  // the entries are in a wide index's file (wide_entries), not in the table
};

// Where the entries of a wide index go while the text is scanned, a block at a time, at
// their places in the wide layout: into `fd`, the file that becomes the index, or, where
// that is -1, into a scratch file (make_scratch_file) made beside `scratch_near` when the
// text turns out wide, whose descriptor then takes its place. The header is the caller's
// to write once the count is known.
struct wide_entries {
    std::span<unsigned char> block;  // a multiple of 8 bytes
    int fd = -1;
    const char* scratch_near = nullptr;
    bool from_start = false;  // wide whatever the text (--wide)
    bool scratch_made = false;  // `fd` is a scratch file the scan made: the caller closes it
    std::size_t filled = 0;  // bytes of `block` not written yet
    std::uint64_t count = 0;  // entries given so far
};

// Reads the text to its end, `block` bytes at a time, and puts into `table` (laid out as
// the .tp file, its count left alone) the position that follows each separator: where
// the next string begins. `table` holds the largest .tp file. A text that the classic
// layout cannot describe (more than 65,535 strings, or one that begins at 4 GiB or later)
// turns wide there: its entries so far, and every one after, go to `wide`; without it, the
// scan stops at the limit (too_many_strings, text_too_large). Until the second string it
// also watches for a second line.
scan_result scan_text(int input, std::span<unsigned char> block, std::span<unsigned char> table,
                      wide_entries* wide = nullptr);
