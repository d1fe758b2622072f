// SPDX-License-Identifier: MIT
#include "reserved_signals_posix.h"

#include <algorithm>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

#include "kernel_signals_linux.h"

namespace {

// The signals the C library keeps for itself, which this run holds blocked. Empty where
// there are none.
kernel_signals::set reserved_signals{};

// A program started by posix_spawn has these ignored: they stay ignored then.
bool reserved_signal_ignored(int number)
{
    kernel_signals::action before{};
    return syscall(SYS_rt_sigaction, number, nullptr, &before, sizeof before.mask) == 0
        && before.on_signal == SIG_IGN;
}

}  // namespace

// The C library's own calls refuse these signals, so the kernel is asked directly.
void change_reserved_mask(int how)
{
    syscall(SYS_rt_sigprocmask, how, &reserved_signals, nullptr, sizeof reserved_signals);
}

void add_reserved(int number)
{
    if (!reserved_signal_ignored(number))
        kernel_signals::add(reserved_signals, number);
}

bool is_reserved(int number)
{
    return number > 0 && number <= kernel_signals::count && kernel_signals::has(reserved_signals, number);
}

// Asked at every block of a scan: a run that holds none (tpcheck, tpshow) asks the
// kernel nothing.
int pending_reserved_signal()
{
    if (std::ranges::all_of(reserved_signals.words, [](unsigned long word) { return word == 0; }))
        return 0;
    kernel_signals::set pending{};
    if (syscall(SYS_rt_sigpending, &pending, sizeof pending) != 0)
        return 0;
    for (int number = 1; number <= kernel_signals::count; ++number)
        if (kernel_signals::has(reserved_signals, number) && kernel_signals::has(pending, number))
            return number;
    return 0;
}
