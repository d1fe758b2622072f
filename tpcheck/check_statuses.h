// SPDX-License-Identifier: MIT
#pragma once

#include "pair_statuses.h"

// tpcheck's exit statuses, each with its one meaning, as docs/usage.md and tpcheck.1 list
// them: every file of tpcheck takes its statuses from here. The pair's statuses are the
// shared reading's (pair_statuses.h).
namespace check_status {

inline constexpr int usage = 1;  // a mistake on the command line
inline constexpr int open_failed = pair_status::open_failed;
inline constexpr int read_failed = pair_status::read_failed;
inline constexpr int mismatch = pair_status::mismatch;
inline constexpr int standard_output = 5;  // the verdict cannot be written to standard output

}  // namespace check_status
