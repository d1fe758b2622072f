// SPDX-License-Identifier: MIT
#include "stop_requests.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "reserved_signals_posix.h"

namespace {

stop_flag caught_signal{0};

// A fault of the program's own (a bad address, an illegal instruction) is not a request:
// returning would only meet it again, so it ends the process at once, as it would have.
bool is_own_fault(int number, const siginfo_t* info)
{
    const bool fault_signal = number == SIGSEGV || number == SIGBUS || number == SIGFPE || number == SIGILL;
    return fault_signal && info != nullptr && info->si_code > 0;
}

extern "C" void catch_signal(int number, siginfo_t* info, void* /*context*/)
{
    if (is_own_fault(number, info)) {
        std::signal(number, SIG_DFL);
        return;
    }
    caught_signal = number;
}

// Signals whose default action does not end the process, and the two that cannot be caught.
bool leaves_the_process_running(int number)
{
    return number == SIGKILL || number == SIGSTOP || number == SIGCHLD || number == SIGCONT
        || number == SIGURG || number == SIGWINCH || number == SIGTSTP || number == SIGTTIN
        || number == SIGTTOU;
}

bool is_ignored(int number)
{
    struct sigaction before { };
    return sigaction(number, nullptr, &before) == 0 && (before.sa_flags & SA_SIGINFO) == 0
        && before.sa_handler == SIG_IGN;
}

}  // namespace

// Each signal's default action ends the run already.
void end_at_stop_requests()
{
}

void hold_off_stop_requests()
{
    struct sigaction action { };
    action.sa_sigaction = catch_signal;
    // No SA_RESTART: a progress line blocked on a full pipe gives way, and the run ends.
    // Every other call that can be interrupted is made through retrying (retrying_posix.h).
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int number = 1; number < NSIG; ++number) {
        // nohup and a shell's background jobs start a run with some of these ignored:
        // the run they protect must not end by them.
        if (leaves_the_process_running(number) || is_ignored(number))
            continue;
        if (sigaction(number, &action, nullptr) != 0 && errno == EINVAL)
            add_reserved(number);
    }
    std::signal(SIGXFSZ, SIG_IGN);
    change_reserved_mask(SIG_BLOCK);
}

bool stop_requested_now()
{
    // A signal caught while the kernel is asked keeps its place: the answer goes in only
    // where the flag is still clear.
    int clear = 0;
    if (!stop_caught(caught_signal))
        caught_signal.compare_exchange_strong(clear, pending_reserved_signal());
    return stop_caught(caught_signal);
}

const stop_flag& stop_request()
{
    return caught_signal;
}

// As the signal's default action would have: standard output is not flushed, so a
// reader that went away cannot hold the run up.
void end_by_stop_request()
{
    const int number = caught_signal;
    if (is_reserved(number))
        change_reserved_mask(SIG_UNBLOCK);  // pending: it ends the process here
    std::signal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(number);
    std::_Exit(128 + number);  // only if the signal did not end the process
}
