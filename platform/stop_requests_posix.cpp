// SPDX-License-Identifier: MIT
#include "stop_requests.h"

#include <array>
#include <csignal>
#include <cstdlib>

#include "held_signals_posix.h"

namespace {

stop_flag caught_signal{0};

// The requests that come to end a run in practice, and may come while it waits (for a
// lock, a pipe, a terminal): a terminal's (SIGINT, SIGQUIT, SIGHUP), kill's default
// (SIGTERM) and a reader gone (SIGPIPE). Each gets a handler, which cuts a wait short. Every
// other signal that would end the run is held blocked (held_signals_posix.h): one system
// call for them all, where a handler costs one for each.
constexpr std::array caught_signals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};
// Those, and SIGXFSZ, which the run ignores: a write past a file-size limit then fails as
// a write instead of ending the run.
constexpr std::array passed_signals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ};

extern "C" void catch_signal(int number)
{
    caught_signal = number;
}

// nohup and a shell's background jobs start a run with some of these ignored: the run they
// protect must not end by them, so such a signal goes back to being ignored. It is blocked
// meanwhile, so one that comes between the two calls is dropped, as it would have been.
void catch_unless_ignored(int number, const struct sigaction& action)
{
    struct sigaction before { };
    if (sigaction(number, &action, &before) == 0 && (before.sa_flags & SA_SIGINFO) == 0
        && before.sa_handler == SIG_IGN)
        sigaction(number, &before, nullptr);
}

}  // namespace

// Each signal's default action ends the run already.
void end_at_stop_requests()
{
}

// Every signal that would end the run is blocked first, those that get a handler too,
// until each has it: eight system calls in all.
void hold_off_stop_requests()
{
    hold_ending_signals();
    struct sigaction action { };
    action.sa_handler = catch_signal;
    // No SA_RESTART: a progress line blocked on a full pipe gives way, and the run ends.
    // Every other call that can be interrupted is made through retrying (retrying_posix.h).
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    for (const int number : caught_signals)
        catch_unless_ignored(number, action);
    std::signal(SIGXFSZ, SIG_IGN);
    pass_held_signals(passed_signals);
}

bool stop_requested_now()
{
    // A signal caught while the kernel is asked keeps its place: the answer goes in only
    // where the flag is still clear.
    int clear = 0;
    if (!stop_caught(caught_signal))
        caught_signal.compare_exchange_strong(clear, pending_held_signal());
    return stop_caught(caught_signal);
}

const stop_flag& stop_request()
{
    return caught_signal;
}

// As the signal's default action would have: standard output is not flushed, so a
// reader that went away cannot hold the run up. The default action is put back before a
// held signal is let through, since a sanitizer's handler may have been in its place.
void end_by_stop_request()
{
    const int number = caught_signal;
    std::signal(number, SIG_DFL);
    if (is_held(number))
        release_held_signal(number);  // pending: it ends the process here
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(number);
    std::_Exit(128 + number);  // only if the signal did not end the process
}
