// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>

#include "index_check.h"

// What tpcheck and tpshow say when a .tp file does not belong to its text, and with
// which status: one wording for both.

inline constexpr int status_pair_read_failed = 3;
inline constexpr int status_pair_mismatch = 4;

// For a .tp file whose size does not match its count; returns status_pair_mismatch.
int report_size_mismatch(const char* tp_name, std::FILE* err);

// For a text that could not be read to its end; returns status_pair_read_failed.
int report_text_read_error(const char* text_name, std::FILE* err);

// For a text that changed while a run read it (tpshow: a string no longer where its
// index says); returns status_pair_read_failed.
int report_text_changed(const char* text_name, std::FILE* err);

// For an entry that points where no string begins; returns status_pair_mismatch.
int report_stray_entry(std::uint32_t entry, std::uint32_t value, std::FILE* err);

// For any verdict but matches: the message and its status.
int report_mismatch(const index_verdict& verdict, std::uint16_t count, const char* text_name, std::FILE* err);
