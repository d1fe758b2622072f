// SPDX-License-Identifier: MIT
#include <cstdio>
#include <span>

#include "check_files.h"
#include "platform.h"
#include "tool_support.h"

// Sets up stop requests and the standard streams before run_tpcheck is handed stdout; its result
// is the exit status.
int main(int argc, char** argv)
{
    end_at_stop_requests();
    open_missing_standard_streams();
    const std::span<const char* const> arguments = program_arguments(argc, argv);
    return run_tpcheck(arguments, stdout, message_stream(arguments));
}
