// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "calendar.h"
#include "mix_options.h"
#include "replacement.h"
#include "stop_requests.h"
#include "tp_format.h"

// tpmix [--full] [--seed S] [--quiet] <.tp file>: puts the offset table of a .tp file
// into a random order, in place.
// `arguments` leaves out the program's name. Returns the exit status; a run stopped by a
// request to end it (a signal; Ctrl-C on Windows) finishes the exchange under way and
// then ends as that request would have, so it does not return.
int run_tpmix(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
              const clock_reading& clock);

// What a full shuffle written once needs beside the table: the new file that takes the
// old one's place, and the entry drawn for each exchange, so that the same exchanges can
// be made in place after all when the new file cannot take that place.
struct shuffle_room {
    replacement new_file;
    std::uint16_t drawn[max_strings] = {};
};

// The steps on the open, locked table, up to and including the last exchange: the count,
// the size check, the table read once, the draws `plan` asks for (`clock` is read only by
// a classic mix without a seed), the exchanges. A classic mix writes each exchange to the
// file before the next begins. A full shuffle given `room`
// makes every exchange in memory and writes the table once, into a new file that takes the
// file's place (see replace_with): a run stopped or killed leaves the old table or the new
// one. Where no new file can keep all the file is (start_replacement), or take its place,
// and without `room`, the exchanges are written in place as a classic mix's are. Stops
// before the next exchange once `stop` is set; a full shuffle made in memory then leaves
// the table as it was. `table` holds the largest .tp file. Returns 0, or a failure status
// with its message written to `err`.
int mix_table(int fd, std::uint64_t file_size, std::span<unsigned char> table, const char* name,
              std::FILE* out, std::FILE* err, const mix_plan& plan, const clock_reading& clock,
              const stop_flag& stop, shuffle_room* room = nullptr);

// A status no run ends with now ("write error n2l\n"); its number stays unused (see
// CHANGELOG.md, 1.2.0).
inline constexpr int status_seek = 5;
