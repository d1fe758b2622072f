// SPDX-License-Identifier: MIT
#include <cstdio>

#include "mix_table.h"
#include "platform.h"

// Opens missing standard streams first, then runs tpmix with calendar_clock as its clock.
int main(int argc, char** argv)
{
    open_missing_standard_streams();
    return run_tpmix(program_arguments(argc, argv), stdout, stderr, calendar_clock);
}
