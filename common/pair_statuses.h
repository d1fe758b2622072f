// SPDX-License-Identifier: MIT
#pragma once

// The statuses that the reading of a text and its .tp file (pair_files.h,
// verdict_report.h) ends with. It serves tpcheck and tpshow, whose tables give these the
// same numbers and meanings (tpcheck/check_statuses.h, tpshow/show_statuses.h take them
// from here), so it keeps them itself instead of taking them from each run.
namespace pair_status {

// either file cannot be opened, is not a file the tool reads, is a standard stream of the
// run, or the .tp file holds no index yet
inline constexpr int open_failed = 2;
// reading either file fails, or the text changed as it was read; a wide table that the run
// cannot hold in memory, or a text longer than a check of its table's count tells apart:
// no verdict could be given, as when a file cannot be read
inline constexpr int read_failed = 3;
inline constexpr int mismatch = 4;  // the .tp file is not the index of its text

}  // namespace pair_status
