// SPDX-License-Identifier: MIT
// The console requests to stop, at the handler: Wine cannot deliver Ctrl-C to a console
// program, so the tests call the handler as Windows would.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform.h"

extern "C" BOOL WINAPI catch_console_request(DWORD event);

namespace {

TEST(console_requests, are_caught_into_the_stop_flag)
{
    hold_off_stop_requests();
    EXPECT_EQ(stop_request(), 0);
    EXPECT_FALSE(catch_console_request(CTRL_LOGOFF_EVENT));  // left to the system
    EXPECT_EQ(stop_request(), 0);
    EXPECT_TRUE(catch_console_request(CTRL_BREAK_EVENT));
    EXPECT_NE(stop_request(), 0);
    EXPECT_TRUE(catch_console_request(CTRL_C_EVENT));
    EXPECT_NE(stop_request(), 0);
}

TEST(console_requests, end_the_process_as_ctrl_c_would)
{
    EXPECT_EXIT(end_by_stop_request(), testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT)), "");
}

}  // namespace
