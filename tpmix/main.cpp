// SPDX-License-Identifier: MIT
#include <cstdio>
#include <span>

#include "mix_table.h"

int main(int argc, char** argv)
{
    const std::span<const char* const> arguments(argv + 1, static_cast<std::size_t>(argc - 1));
    return run_tpmix(arguments, stdout, stderr, calendar_clock);
}
