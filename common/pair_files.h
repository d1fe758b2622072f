// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "index_check.h"
#include "open_file.h"

// How tpcheck and tpshow reach a text and its .tp file: opened in the same order,
// refused for the same reasons, with one wording and one set of statuses for both
// (pair_statuses.h).

// Both files as a run reads them; -1 where not open.
struct file_pair {
    int text = -1;
    int tp = -1;
};

// The names of a pair as the command line gives them.
struct pair_names {
    const char* text;
    const char* tp;
};

void close_pair(file_pair& files);

// Reads the .tp file from its start, up to the size of `memory.tp_file`, as a killed
// build or mix left it settled (read_settled_index): the number of bytes read, -1 when a
// read failed, or tp_file_missing for a file that holds no index yet.
inline constexpr long tp_file_missing = -2;
long read_tp_file(int fd, index_check_memory& memory);

// Compares the `count` entries after the count of `tp_file` with the text read from `text`
// to its end, in one pass. Nothing when the text could not be read to its end: a fault of
// the system, not a verdict on the bytes.
std::optional<index_verdict> check_index(int text, std::span<const unsigned char> tp_file,
                                         std::uint16_t count, index_check_memory& memory);

// The .tp file read whole into `memory`, when its size matches its count.
struct pair_index {
    std::span<const unsigned char> tp_file;
    std::uint16_t count = 0;
};

// Reads the .tp file and closes it at once, so that a mix waits no longer than that.
// 0, or pair_status::open_failed, read_failed or mismatch (pair_statuses.h) with its
// message; a size that does not match the count is judged before anything else.
int read_pair_index(file_pair& files, const char* tp_name, index_check_memory& memory, pair_index& index,
                    std::FILE* err);

// The one way tpcheck and tpshow open a pair: the text (by open_text, as `source` lets it
// be), then the .tp file, locked for reading (a build or a mix of it under way is waited
// for rather than read half-written), read whole into `memory` and closed at once
// (read_pair_index). 0, or the status with its message; `files` holds what is open.
int open_pair(const pair_names& names, text_source source, file_pair& files, index_check_memory& memory,
              pair_index& index, std::FILE* err);
