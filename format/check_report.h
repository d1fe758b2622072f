// SPDX-License-Identifier: MIT
#pragma once

// What tpcheck and tpshow say when a .tp file does not belong to its text: one wording
// for both, kept here as data beside the verdict it tells (index_check.h). The printing,
// and the statuses that go with it, are the programs' side (verdict_report.h).

// Before a line about one pair of a run of several: the pair it is about.
inline constexpr const char* pair_label_message = "%s, %s: ";
inline constexpr const char* text_changed_message = "input file changed while it was read: %s\n";
inline constexpr const char* count_message
    = "string count does not match the text: %llu in the index, %llu in the text\n";
inline constexpr const char* stray_message = "entry %llu points at byte %llu, where no string begins\n";
inline constexpr const char* duplicate_message = "entries %llu and %llu both point at byte %llu\n";
// A text longer than what a check of its table's count tells apart (entry_numbering in
// index_check.h), with an entry that points past it.
inline constexpr const char* beyond_numbering_message
    = "text too long for a check of %llu entries: an entry past byte %llu cannot be told\n";
