// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <span>

#include "calendar.h"

// tpshow [options] <infile> <.tp file> [<infile> <.tp file>]... [<entry>]: writes to
// standard output every string of the texts in the order of their tables, a form feed
// between two, or the one string that `entry` points at (a number across the texts,
// `random` or `today`: see choose_entry.h, which reads `clock`); the options keep the
// strings of some lengths or that hold some words (kept_strings.h). Writes to no file it
// names. `arguments` leaves out the program's name. Returns the exit status.
int run_tpshow(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
               const clock_reading& clock);
