// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <span>

// tpcheck <infile> <.tp file> [<infile> <.tp file>]...: tells of each pair whether the
// .tp file is the index of the text, and how far its table is from text order. Writes to
// no file it names. `arguments` leaves out the program's name. Returns the exit status.
int run_tpcheck(std::span<const char* const> arguments, std::FILE* out, std::FILE* err);
