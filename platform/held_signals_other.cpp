// SPDX-License-Identifier: MIT
#include "held_signals_posix.h"

// Elsewhere the C library keeps no signal from its own calls: they are asked alone.

namespace {

// What this run holds blocked, once it holds any.
struct held {
    // Stays true once set, even when every signal has since been passed on or released.
    bool any = false;
    sigset_t signals;
};
held held_signals{};

bool ignored(int number)
{
    struct sigaction before { };
    // The two handler fields may share storage, so sa_handler is read only with SA_SIGINFO clear.
    // A failed query counts as not ignored.
    return sigaction(number, nullptr, &before) == 0 && (before.sa_flags & SA_SIGINFO) == 0
        && before.sa_handler == SIG_IGN;
}

}  // namespace

void hold_ending_signals()
{
    sigemptyset(&held_signals.signals);
    for (int number = 1; number < NSIG; ++number)
        if (!leaves_the_process_running(number))
            sigaddset(&held_signals.signals, number);
    held_signals.any = true;
    sigprocmask(SIG_BLOCK, &held_signals.signals, nullptr);
}

void pass_held_signals(std::span<const int> numbers)
{
    sigset_t passed;
    sigemptyset(&passed);
    for (const int number : numbers) {
        sigaddset(&passed, number);
        // Off the record too, so that pending_held_signal leaves these to their handlers.
        sigdelset(&held_signals.signals, number);
    }
    sigprocmask(SIG_UNBLOCK, &passed, nullptr);
}

bool is_held(int number)
{
    return held_signals.any && sigismember(&held_signals.signals, number) == 1;
}

int pending_held_signal()
{
    sigset_t pending;
    if (!held_signals.any || sigpending(&pending) != 0)
        return 0;
    for (int number = 1; number < NSIG; ++number) {
        if (sigismember(&held_signals.signals, number) != 1 || sigismember(&pending, number) != 1)
            continue;
        // The lowest number wins: with 1 and 15 pending, 1 is returned. It stays blocked and
        // pending, so the next call returns it again until it is released.
        if (!ignored(number))
            return number;
        release_held_signal(number);
    }
    return 0;
}

void release_held_signal(int number)
{
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    // Before the unblocking, as a pending signal may end the process inside that call.
    sigdelset(&held_signals.signals, number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
}
