// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>

// Every request that would end a run (on POSIX each signal whose default ends the
// process, but SIGKILL; on Windows Ctrl-C, Ctrl-Break and a closed console) is held off,
// so a run can finish the step under way first. A request the run was started to ignore
// stays ignored. A write past a file-size limit fails as a write (SIGXFSZ is ignored)
// instead of ending the run.
//
// On Windows, and on POSIX for the signals that come to end a run in practice (SIGINT,
// SIGQUIT, SIGHUP, SIGTERM, SIGPIPE), the request is caught into a flag, which the run asks
// at every step (stop_caught) and which cuts a wait short. Every other such signal is
// blocked, the two that the C library keeps for itself on Linux (32 and 33) among them:
// a handler costs a system call a signal, and blocking them all one call. A blocked
// signal is held off until the run asks stop_requested_now at the end of a step, and then
// ends it as it would have.
//
// The flag is set by a signal handler on POSIX and by the console handler's own thread on
// Windows, and read by the run: a lock-free atomic serves both.
using stop_flag = std::atomic<int>;
static_assert(stop_flag::is_always_lock_free);

// Called first by every program, before it opens a file: from here until
// hold_off_stop_requests a request ends the run at once, as the system's default would,
// and as a request caught later ends it (end_by_stop_request). On Windows that takes the
// run's own console handler, since Wine's default ends a program with status 0 and shows
// no kept message; on POSIX each signal's default action does it already.
void end_at_stop_requests();
void hold_off_stop_requests();

// The run's flag: 0 until a request is caught.
const stop_flag& stop_request();

// Whether `flag` holds a caught request: one atomic read, no system call, so a loop may
// ask it at every step (tpmix at every exchange, given the run's flag or a test's own).
inline bool stop_caught(const stop_flag& flag)
{
    return flag != 0;
}

// Whether a request came: one caught, or, asked of the system where the run holds any,
// one held blocked. Asked where a step ends.
bool stop_requested_now();

// Ends the process as the caught request would have ended it.
[[noreturn]] void end_by_stop_request();
