// SPDX-License-Identifier: MIT
#include "stop_requests.h"

#include <windows.h>

#include "console_messages_win32.h"

namespace {

// Ctrl-C, Ctrl-Break and a console being closed, as one flag. 0 means none.
stop_flag caught_request{0};

// Until the run holds requests off, a request ends it at once. The handler's thread and
// the run settle which came first, so that no request ends a run that has begun to write.
enum request_handling : int { ending_at_once, holding_off, ending };
std::atomic<int> handling{ending_at_once};

}  // namespace

// Not static: the tests call it as the system would, since Wine cannot deliver Ctrl-C
// to a console program.
extern "C" BOOL WINAPI catch_console_request(DWORD event);

extern "C" BOOL WINAPI catch_console_request(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    caught_request = static_cast<int>(event + 1);
    // Before the run holds requests off it has changed nothing: it ends as Windows' own
    // handler would end it, but with its messages shown (and with Windows' status, where
    // Wine's handler gives 0).
    int before = ending_at_once;
    if (handling.compare_exchange_strong(before, ending))
        end_by_stop_request();
    // Windows ends the process as soon as this returns from a close event; waiting here
    // lets the run finish its exchange and end itself.
    if (event == CTRL_CLOSE_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

// A process started with Ctrl-C ignored (as a new process group is) never gets it in
// this handler: the system keeps that choice for us.
void end_at_stop_requests()
{
    static bool installed = false;
    if (!installed)
        installed = SetConsoleCtrlHandler(catch_console_request, TRUE) != 0;
}

void hold_off_stop_requests()
{
    end_at_stop_requests();
    int before = ending_at_once;
    // A request that came first is ending the run: it goes no further.
    if (!handling.compare_exchange_strong(before, holding_off) && before == ending)
        end_by_stop_request();
}

const stop_flag& stop_request()
{
    return caught_request;
}

bool stop_requested_now()
{
    return stop_caught(caught_request);
}

// As the system's own handler would have, and without flushing standard output.
void end_by_stop_request()
{
    show_messages_on_console();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}
