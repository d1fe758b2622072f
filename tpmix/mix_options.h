// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>

#include "command_line.h"

enum class mix_kind {
    classic,  // N / 2 exchanges of two entries drawn by the 15-bit generator
    full,  // entry k exchanged with one from k on, for every k: every order can come out
};

// What the command line asks of a run.
struct mix_plan {
    mix_kind kind = mix_kind::classic;
    // The draws come from `seed` instead of the clock (classic) or the system's random
    // source (full), so that a mix can be made again, on any host.
    bool seeded = false;
    std::uint64_t seed = 0;
    bool quiet = false;  // nothing on standard output
};

struct mix_command {
    mix_plan plan;
    const char* name = nullptr;
};

// tpmix's options and its one name, read as every tool reads its command line
// (command_line.h): `tpmix --full` lacks its file name, and a file named --full is
// reached as `tpmix -- --full` or ./--full. The command, or the first mistake of the
// command line; after a mistake nothing of `command` is to be used.
command_fault parse_mix_command(std::span<const char* const> arguments, mix_command& command);

// The options parse_mix_command reads, as --help shows them.
extern const std::span<const option_form> mix_option_forms;

// Decimal digits only, leading zeros allowed, from 0 to 18446744073709551615: how the
// command line reads --seed's value (option_form::parse).
bool parse_seed(const char* argument, std::uint64_t& seed);
