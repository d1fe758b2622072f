// SPDX-License-Identifier: MIT
#include <cstdio>

#include "platform.h"
#include "show_strings.h"

// Runs tpshow on the standard streams and exits with its status.
int main(int argc, char** argv)
{
    open_missing_standard_streams();
    return run_tpshow(program_arguments(argc, argv), stdout, stderr);
}
