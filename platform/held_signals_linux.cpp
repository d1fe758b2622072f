// SPDX-License-Identifier: MIT
#include "held_signals_posix.h"

#include <algorithm>
#include <sys/syscall.h>
#include <unistd.h>

#include "kernel_signals_linux.h"

namespace {

// What this run holds blocked: empty until it holds any.
kernel_signals::set held_signals{};

// The C library's own calls refuse its two signals, so the kernel is asked directly.
void change_mask(int how, const kernel_signals::set& signals)
{
    syscall(SYS_rt_sigprocmask, how, &signals, nullptr, sizeof signals);
}

bool ignored(int number)
{
    kernel_signals::action before{};
    return syscall(SYS_rt_sigaction, number, nullptr, &before, sizeof before.mask) == 0
        && before.on_signal == SIG_IGN;
}

}  // namespace

void hold_ending_signals()
{
    for (int number = 1; number <= kernel_signals::count; ++number)
        if (!leaves_the_process_running(number))
            kernel_signals::add(held_signals, number);
    change_mask(SIG_BLOCK, held_signals);
}

void pass_held_signals(std::span<const int> numbers)
{
    kernel_signals::set passed{};
    for (const int number : numbers) {
        kernel_signals::add(passed, number);
        kernel_signals::remove(held_signals, number);
    }
    change_mask(SIG_UNBLOCK, passed);
}

bool is_held(int number)
{
    return number > 0 && number <= kernel_signals::count && kernel_signals::has(held_signals, number);
}

// Asked at every block of a scan: a run that holds none (tpcheck, tpshow) asks the
// kernel nothing.
int pending_held_signal()
{
    if (std::ranges::all_of(held_signals.words, [](unsigned long word) { return word == 0; }))
        return 0;
    kernel_signals::set pending{};
    if (syscall(SYS_rt_sigpending, &pending, sizeof pending) != 0)
        return 0;
    for (int number = 1; number <= kernel_signals::count; ++number) {
        if (!kernel_signals::has(held_signals, number) || !kernel_signals::has(pending, number))
            continue;
        if (!ignored(number))
            return number;
        release_held_signal(number);
    }
    return 0;
}

void release_held_signal(int number)
{
    kernel_signals::set only{};
    kernel_signals::add(only, number);
    kernel_signals::remove(held_signals, number);
    change_mask(SIG_UNBLOCK, only);
}
