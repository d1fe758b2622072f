// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "calendar.h"
#include "mix_options.h"
#include "stop_requests.h"
#include "tp_format.h"

// tpmix [--full] [--seed S] [--quiet] <.tp file>: puts the offset table of a .tp file
// into a random order, in place.
// `arguments` leaves out the program's name. Returns the exit status; a run stopped by a
// request to end it (a signal; Ctrl-C on Windows) finishes the exchange under way and
// then ends as that request would have, so it does not return.
int run_tpmix(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
              const clock_reading& clock);

// All the memory a run uses, of the sizes the format bounds, fixed before the file is
// opened: a memory limit stops a run from starting, never halfway.
struct mix_room {
    unsigned char table[max_tp_file_size];
    unsigned char saved[max_tp_file_size];  // the table as read: its journal, and what a failed mix puts back
};

// The steps on the open, locked and settled (settle_index) table, up to and including the
// last exchange: the count, the size check, the table read once, the draws `plan` asks for
// (`clock` is read only by a classic mix without a seed), the exchanges. Every write goes
// through one journalled change of the file (index_change.h), begun before the first one,
// so that a run killed at any moment leaves the old table or the new one. A classic mix
// writes each exchange to the file before the next begins; a full shuffle makes every
// exchange in memory and writes the table once. Stops before the next exchange once
// `stop` is set: a classic mix keeps the exchanges made, a full shuffle leaves the table
// as it was. A write that fails puts the old table back where the exchange under way could
// not be undone alone. Returns 0, or a failure status with its message written to `err`.
// The file a run mixes, where its lines go, and what stops it.
struct mix_files {
    int fd;
    std::uint64_t size;
    const char* name;
    std::FILE* out;
    std::FILE* err;
};
int mix_table(const mix_files& files, const mix_plan& plan, const clock_reading& clock, const stop_flag& stop,
              mix_room& room);
