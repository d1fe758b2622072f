// SPDX-License-Identifier: MIT
#include <cstdio>

#include "build_index.h"
#include "platform.h"

// Opens any missing standard streams before run_tpbuild opens files, and returns its status.
int main(int argc, char** argv)
{
    open_missing_standard_streams();
    return run_tpbuild(program_arguments(argc, argv), stdout, stderr);
}
