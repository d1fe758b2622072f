// SPDX-License-Identifier: MIT
#pragma once

// What tpcheck and tpshow say when a .tp file does not belong to its text: one wording
// for both, kept here as data beside the verdict it tells (index_check.h). The printing,
// and the statuses that go with it, are the programs' side (verdict_report.h).

// Before a line about one pair of a run of several: the pair it is about.
inline constexpr const char* pair_label_message = "%s, %s: ";
inline constexpr const char* text_changed_message = "input file changed while it was read: %s\n";
inline constexpr const char* count_message
    = "string count does not match the text: %u in the index, %llu in the text\n";
inline constexpr const char* stray_message = "entry %u points at byte %u, where no string begins\n";
inline constexpr const char* duplicate_message = "entries %u and %u both point at byte %u\n";
