// SPDX-License-Identifier: MIT
// The console requests to stop, at the handler: Wine cannot deliver Ctrl-C to a console
// program, so the tests call the handler as Windows would.
#include <cstdlib>
#include <gtest/gtest.h>
#include <windows.h>

#include "stop_requests.h"

extern "C" BOOL WINAPI catch_console_request(DWORD event);

namespace {

// In a process of its own: once set, the flag stays set for the rest of the run.
TEST(console_requests, are_caught_into_the_stop_flag)
{
    const auto catch_requests = [] {
        hold_off_stop_requests();
        const bool none_yet = stop_request() == 0;
        const bool logoff_left_to_the_system
            = catch_console_request(CTRL_LOGOFF_EVENT) == FALSE && stop_request() == 0;
        const bool break_caught = catch_console_request(CTRL_BREAK_EVENT) != FALSE && stop_request() != 0;
        const bool ctrl_c_caught = catch_console_request(CTRL_C_EVENT) != FALSE && stop_request() != 0;
        std::exit(none_yet && logoff_left_to_the_system && break_caught && ctrl_c_caught ? 0 : 1);
    };
    EXPECT_EXIT(catch_requests(), testing::ExitedWithCode(0), "");
}

// Before the run holds requests off it has changed nothing: each request ends it at once,
// with the status Windows gives, while the others stay the system's.
TEST(console_requests, end_the_run_at_once_until_it_holds_them_off)
{
    for (const DWORD event : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}, DWORD{CTRL_CLOSE_EVENT}}) {
        const auto request_at_start = [event] {
            end_at_stop_requests();
            if (catch_console_request(CTRL_LOGOFF_EVENT) == FALSE && stop_request() == 0)
                catch_console_request(event);
            std::exit(1);
        };
        EXPECT_EXIT(request_at_start(), testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT)), "")
            << event;
    }
}

TEST(console_requests, end_the_process_as_ctrl_c_would)
{
    EXPECT_EXIT(end_by_stop_request(), testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT)), "");
}

}  // namespace
