// SPDX-License-Identifier: MIT
// The console requests to stop, at the handler: Wine cannot deliver Ctrl-C to a console
// program, so the tests call the handler as Windows would.
#include <cstdlib>
#include <gtest/gtest.h>
#include <windows.h>

#include "platform.h"

extern "C" BOOL WINAPI catch_console_request(DWORD event);

namespace {

// In a process of its own: once set, the flag stays set for the rest of the run.
TEST(console_requests, are_caught_into_the_stop_flag)
{
    const auto catch_requests = [] {
        hold_off_stop_requests();
        const bool none_yet = stop_request() == 0;
        const bool logoff_left_to_the_system
            = !catch_console_request(CTRL_LOGOFF_EVENT) && stop_request() == 0;
        const bool break_caught = catch_console_request(CTRL_BREAK_EVENT) && stop_request() != 0;
        const bool ctrl_c_caught = catch_console_request(CTRL_C_EVENT) && stop_request() != 0;
        std::exit(none_yet && logoff_left_to_the_system && break_caught && ctrl_c_caught ? 0 : 1);
    };
    EXPECT_EXIT(catch_requests(), testing::ExitedWithCode(0), "");
}

TEST(console_requests, end_the_process_as_ctrl_c_would)
{
    EXPECT_EXIT(end_by_stop_request(), testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT)), "");
}

}  // namespace
