// SPDX-License-Identifier: MIT
#include <cstdio>
#include <span>

#include "build_index.h"
#include "program_arguments.h"
#include "standard_streams.h"
#include "stop_requests.h"
#include "tool_support.h"

int main(int argc, char** argv)
{
    end_at_stop_requests();
    // Comes before the run opens its files: a file opened takes the lowest free descriptor, which
    // could be a closed standard stream's.
    open_missing_standard_streams();
    const std::span<const char* const> arguments = program_arguments(argc, argv);
    return run_tpbuild(arguments, stdout, messages_away_from(arguments));
}
