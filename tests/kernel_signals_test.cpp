// SPDX-License-Identifier: MIT
// The kernel's signal action and signal set as kernel_signals_linux.h lays them out for
// the port the tests are built for, checked against the kernel itself (QEMU's, for the
// emulated hosts): what the C library sets, the raw call must read back at those places.
#include <algorithm>
#include <array>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kernel_signals_linux.h"

namespace {

extern "C" void ignore_signal(int /*number*/)
{
}

// The action of `number` as the kernel tells it, into a record followed by bytes that the
// kernel must leave alone: the record is at least as large as what it writes.
struct read_action {
    long result = -1;
    kernel_signals::action action{};
    bool beyond_untouched = false;
};

read_action kernel_action_of(int number)
{
    constexpr unsigned char pattern = 0xA5;
    struct {
        kernel_signals::action action;
        std::array<unsigned char, 64> beyond;
    } room{};
    std::memset(&room, pattern, sizeof room);
    read_action read;
    read.result = syscall(SYS_rt_sigaction, number, nullptr, &room.action, sizeof room.action.mask);
    read.action = room.action;
    read.beyond_untouched
        = std::ranges::all_of(room.beyond, [](unsigned char byte) { return byte == pattern; });
    return read;
}

// Puts `action` in place for `number` for the test's length, and back after.
class held_action {
public:
    held_action(int number, const struct sigaction& action)
        : number_(number)
    {
        sigaction(number, &action, &before_);
    }
    ~held_action()
    {
        sigaction(number_, &before_, nullptr);
    }
    held_action(const held_action&) = delete;
    held_action& operator=(const held_action&) = delete;

private:
    int number_;
    struct sigaction before_ { };
};

TEST(kernel_signals, the_set_is_the_size_the_kernel_takes)
{
    EXPECT_EQ(sizeof(kernel_signals::set) * 8, static_cast<std::size_t>(kernel_signals::count));
    EXPECT_LE(SIGRTMAX, kernel_signals::count);
    kernel_signals::set pending{};
    EXPECT_EQ(syscall(SYS_rt_sigpending, &pending, sizeof pending), 0);
    // One byte more or less is refused: the kernel takes only its own size.
    EXPECT_NE(syscall(SYS_rt_sigpending, &pending, sizeof pending + 1), 0);
}

// The kernel takes an action's set only at its own size: a call that succeeds at this size
// shows the count right.
TEST(kernel_signals, the_action_reads_back_the_handler_the_flags_and_the_mask)
{
    struct sigaction wanted { };
    wanted.sa_handler = ignore_signal;
    wanted.sa_flags = SA_RESTART | SA_NODEFER;
    sigemptyset(&wanted.sa_mask);
    sigaddset(&wanted.sa_mask, SIGUSR2);
    sigaddset(&wanted.sa_mask, SIGRTMAX);  // the set's last bit
    const held_action held(SIGUSR1, wanted);

    const read_action read = kernel_action_of(SIGUSR1);
    ASSERT_EQ(read.result, 0);
    EXPECT_TRUE(read.beyond_untouched);
    EXPECT_EQ(read.action.on_signal, &ignore_signal);
    EXPECT_NE(read.action.flags & static_cast<unsigned long>(SA_RESTART), 0U);
    EXPECT_NE(read.action.flags & static_cast<unsigned long>(SA_NODEFER), 0U);
    EXPECT_TRUE(kernel_signals::has(read.action.mask, SIGUSR2));
    EXPECT_TRUE(kernel_signals::has(read.action.mask, SIGRTMAX));
    EXPECT_FALSE(kernel_signals::has(read.action.mask, SIGUSR1));
    EXPECT_FALSE(kernel_signals::has(read.action.mask, SIGTERM));
}

TEST(kernel_signals, an_ignored_signal_reads_as_ignored)
{
    struct sigaction ignored { };
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    const held_action held(SIGUSR2, ignored);
    const read_action read = kernel_action_of(SIGUSR2);
    ASSERT_EQ(read.result, 0);
    EXPECT_EQ(read.action.on_signal, SIG_IGN);
}

TEST(kernel_signals, a_blocked_signal_reads_as_pending_at_its_bit)
{
    sigset_t blocked;
    sigset_t before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    struct sigaction ignored { };
    ignored.sa_handler = ignore_signal;
    sigemptyset(&ignored.sa_mask);
    const held_action held(SIGUSR1, ignored);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &before), 0);
    std::raise(SIGUSR1);
    kernel_signals::set pending{};
    const long result = syscall(SYS_rt_sigpending, &pending, sizeof pending);
    sigprocmask(SIG_SETMASK, &before, nullptr);  // the signal is delivered, and ignored
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(kernel_signals::has(pending, SIGUSR1));
    EXPECT_FALSE(kernel_signals::has(pending, SIGUSR2));
}

}  // namespace
