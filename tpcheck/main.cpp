// SPDX-License-Identifier: MIT
#include <cstdio>

#include "check_index.h"
#include "platform.h"

int main(int argc, char** argv)
{
    return run_tpcheck(program_arguments(argc, argv), stdout, stderr);
}
