// SPDX-License-Identifier: MIT
#pragma once

#include "pair_statuses.h"

// tpshow's exit statuses, each with its one meaning, as docs/usage.md and tpshow.1 list
// them: every file of tpshow takes its statuses from here. The pair's statuses are the
// shared reading's (pair_statuses.h).
namespace show_status {

inline constexpr int usage = 1;  // a mistake on the command line
inline constexpr int open_failed = pair_status::open_failed;
// reading a file fails or the text changed as it was read (the shared reading's status),
// or the system's random source or local date cannot be read, as for a file
inline constexpr int read_failed = pair_status::read_failed;
inline constexpr int mismatch = pair_status::mismatch;
inline constexpr int standard_output = 5;  // standard output cannot be written
inline constexpr int no_entry = 6;  // no entry of that name, or no string the filter keeps

}  // namespace show_status
