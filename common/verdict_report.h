// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>

#include "index_check.h"
#include "pair_files.h"

// How tpcheck and tpshow tell a .tp file that does not belong to its text, or a text
// they could not read: the messages of check_report.h, printed, and their statuses
// (pair_statuses.h).

// For a .tp file whose size does not match its count; returns pair_status::mismatch.
int report_size_mismatch(const char* tp_name, std::FILE* err);

// For a text that could not be read to its end; returns pair_status::read_failed.
int report_text_read_error(const char* text_name, std::FILE* err);

// For a .tp file whose bytes could not be read; returns pair_status::read_failed.
int report_tp_read_error(const char* tp_name, std::FILE* err);

// For a text that changed while a run read it (tpshow: a string no longer where its
// index says); returns pair_status::read_failed.
int report_text_changed(const char* text_name, std::FILE* err);

// The pair that a line is about, before the line, in a run of several pairs: "b.txt, b.tp: ".
// `pair` is nullptr in a run of one pair, whose lines stay as they always were. A line
// that names its file already (an open or a read error) needs none.
void print_pair_label(const pair_names* pair, std::FILE* stream);

// For any verdict but matches: the message, after `pair`'s names (print_pair_label), and
// pair_status::mismatch; 0 for matches. For a text past what a check of the table tells
// apart: pair_status::read_failed, as for a table the run cannot hold.
int report_mismatch(const index_verdict& verdict, std::uint64_t count, const pair_names* pair,
                    std::FILE* err);
