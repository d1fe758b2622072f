// SPDX-License-Identifier: MIT
#include <cstdio>

#include "check_files.h"
#include "platform.h"

int main(int argc, char** argv)
{
    open_missing_standard_streams();
    return run_tpcheck(program_arguments(argc, argv), stdout, stderr);
}
