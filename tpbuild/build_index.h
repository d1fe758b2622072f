// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "word_stream.h"

// tpbuild <infile> <outfile>: writes the .tp file of a form-feed separated text.
// `arguments` leaves out the program's name. Returns the exit status.
int run_tpbuild(std::span<const char* const> arguments, std::FILE* out, std::FILE* err);

// The steps after both files are open: the opening words, the scan, the count written
// over its placeholder, the output flushed. Returns 0, or a failure status with its
// message written to `err`. The caller closes the files.
int write_index(int input, const char* input_name, word_stream& output, std::uint16_t& string_count,
                std::FILE* err);

enum class scan_status { finished, read_failed, write_failed, too_many_strings, text_too_large };

struct scan_result {
    scan_status status;
    std::uint32_t separators;  // found and written before the scan ended
};

// Reads the text to its end, `block` bytes at a time, and appends to `output` the
// position that follows each separator: where the next string begins.
scan_result scan_text(int input, std::span<unsigned char> block, word_stream& output);
