// SPDX-License-Identifier: MIT
#pragma once

#include <csignal>
#include <span>

// The signals a run holds blocked instead of catching, for stop_requests_posix.cpp. A
// handler costs a system call for each signal, so the run has handlers for the few that
// come to end a run in practice; every other signal whose default action ends the process
// is blocked at once, all in one call, and asked of the kernel where a step ends. So are
// the two that the C library keeps for itself on Linux (32 and 33), which no handler can
// catch. held_signals_linux.cpp asks the kernel directly, as the C library's own calls
// refuse those two; held_signals_other.cpp asks through the C library.

// The signals whose default action stops, continues or leaves the process alone, and the
// two that can be neither caught nor blocked.
inline bool leaves_the_process_running(int number)
{
    return number == SIGKILL || number == SIGSTOP || number == SIGCHLD || number == SIGCONT
        || number == SIGURG || number == SIGWINCH || number == SIGTSTP || number == SIGTTIN
        || number == SIGTTOU;
}

// Blocks and holds every signal whose default action ends the process: one call.
void hold_ending_signals();

// Unblocks `numbers`, held no more: the run has its handlers in place for them by now, or
// ignores them. One call.
void pass_held_signals(std::span<const int> numbers);

bool is_held(int number);

// A held signal that is pending, or 0. One that the run was started with ignored (nohup
// and a shell's background jobs start a run so) is let go instead: unblocked, it is
// dropped, and so is any later one, as if it had never been held.
int pending_held_signal();

// Unblocks a held signal: when it is pending, its action takes place here.
void release_held_signal(int number);
