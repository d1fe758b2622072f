// SPDX-License-Identifier: MIT
#pragma once

// The kernel's own record of a signal's action and its signal set, as the raw calls
// rt_sigaction, rt_sigprocmask and rt_sigpending take them: the C library refuses the two
// signals it keeps for itself (32 and 33), so those are asked of the kernel directly. The
// C library's headers do not offer the kernel's layout, which differs from port to port:
// it is laid out here for each port the build knows, and any other is refused, so that no
// port reads a field at the wrong place. unit_tests checks the layout against the kernel
// (kernel_signals_test.cpp).

namespace kernel_signals {

// The kernel's count of signals, which its sets hold one bit each of, in words of its long.
#if defined(__mips__)
inline constexpr int count = 128;
#elif (defined(__x86_64__) && !defined(__ILP32__)) || defined(__i386__)                                      \
    || (defined(__aarch64__) && !defined(__ILP32__)) || defined(__arm__) || defined(__s390x__)               \
    || defined(__powerpc64__) || (defined(__riscv) && __riscv_xlen == 64)
inline constexpr int count = 64;
#else
#error "The kernel's signal action for this port is not known here: see kernel_signals_linux.h"
#endif

inline constexpr int bits_per_word = 8 * static_cast<int>(sizeof(unsigned long));

struct set {
    unsigned long words[count / bits_per_word];
};

using handler = void (*)(int);

// The kernel's struct sigaction for the port. MIPS keeps IRIX's order, its flags first;
// the others put the handler first, and where the kernel takes a return trampoline from
// the C library (SA_RESTORER: x86, Arm, s390, PowerPC) it comes before the set.
#if defined(__mips__)
struct action {
    unsigned int flags;
    handler on_signal;
    set mask;
};
#elif defined(__riscv)
struct action {
    handler on_signal;
    unsigned long flags;
    set mask;
};
#else
struct action {
    handler on_signal;
    unsigned long flags;
    void (*restorer)();
    set mask;
};
#endif

constexpr bool has(const set& signals, int number)
{
    const auto bit = static_cast<unsigned>((number - 1) % bits_per_word);
    return ((signals.words[(number - 1) / bits_per_word] >> bit) & 1UL) != 0;
}

constexpr void add(set& signals, int number)
{
    if (number > 0 && number <= count)
        signals.words[(number - 1) / bits_per_word] |= 1UL
            << static_cast<unsigned>((number - 1) % bits_per_word);
}

constexpr void remove(set& signals, int number)
{
    if (number > 0 && number <= count)
        signals.words[(number - 1) / bits_per_word]
            &= ~(1UL << static_cast<unsigned>((number - 1) % bits_per_word));
}

}  // namespace kernel_signals
