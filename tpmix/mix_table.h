// SPDX-License-Identifier: MIT
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <span>

#include "random_source.h"
#include "word_stream.h"

// tpmix <.tp file>: puts the offset table of a .tp file into a random order, in place.
// `arguments` leaves out the program's name. Returns the exit status; a run stopped by a
// request to end it (SIGINT, SIGTERM, SIGHUP or SIGPIPE; Ctrl-C on Windows) finishes the
// exchange under way and then ends as that request would have, so it does not return.
int run_tpmix(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
              const clock_reading& clock);

// The steps on the open table, up to and including the last exchange: the count, the
// size check, the random source, the exchanges. Stops before the next exchange once
// `stop` is set. Returns 0, or a failure status with its message written to `err`.
// `file_size` is the size of the file under `table`.
int mix_table(word_stream& table, std::uint64_t file_size, const char* name, std::FILE* out, std::FILE* err,
              const clock_reading& clock, const volatile std::sig_atomic_t& stop);
