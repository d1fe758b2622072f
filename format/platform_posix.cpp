// SPDX-License-Identifier: MIT
#include "platform.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// A text past 2 GiB needs a 64-bit off_t, a clock past 2038 a 64-bit time_t. A 32-bit
// glibc offers both only when asked (_FILE_OFFSET_BITS and _TIME_BITS, which the build
// sets): a host that cannot is found here, not by a user's text or clock.
static_assert(sizeof(off_t) >= 8, "off_t narrower than 64 bits: no large-file support");
static_assert(sizeof(time_t) >= 8, "time_t narrower than 64 bits: the clock ends in 2038");

namespace {

int open_retrying(const char* name, int flags)
{
    int fd = open(name, flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR)
        fd = open(name, flags | O_CLOEXEC, 0666);
    return fd;
}

bool lock_retrying(int fd, int operation)
{
    int locked = flock(fd, operation);
    while (locked != 0 && errno == EINTR)
        locked = flock(fd, operation);
    return locked == 0;
}

file_kind kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return file_kind::regular;
    if (S_ISDIR(mode))
        return file_kind::directory;
    return file_kind::other;
}

// The signals a user or a shell sends to end a run.
constexpr std::array<int, 4> stopping_signals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

volatile std::sig_atomic_t caught_signal = 0;

extern "C" void catch_signal(int number)
{
    caught_signal = number;
}

}  // namespace

std::span<const char* const> program_arguments(int argc, char** argv)
{
    if (argc < 1 || argv == nullptr)
        return {};
    return {argv + 1, static_cast<std::size_t>(argc - 1)};
}

int open_for_reading(const char* name)
{
    return open_retrying(name, O_RDONLY);
}

int open_for_update(const char* name)
{
    return open_retrying(name, O_RDWR);
}

int open_for_writing(const char* name)
{
    return open_retrying(name, O_WRONLY | O_CREAT);
}

bool empty_file(int fd)
{
    return ftruncate(fd, 0) == 0;
}

bool close_file(int fd)
{
    // After EINTR the descriptor is gone on Linux and the BSDs: not retried.
    return close(fd) == 0;
}

long read_next(int fd, std::span<unsigned char> block)
{
    ssize_t got = read(fd, block.data(), block.size());
    while (got < 0 && errno == EINTR)
        got = read(fd, block.data(), block.size());
    return static_cast<long>(got);
}

long read_at(int fd, unsigned char* bytes, std::size_t count, std::uint64_t position)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = pread(fd, bytes + done, count - done, static_cast<off_t>(position + done));
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
}

long write_at(int fd, const unsigned char* bytes, std::size_t count, std::uint64_t position)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = pwrite(fd, bytes + done, count - done, static_cast<off_t>(position + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return -1;
        done += static_cast<std::size_t>(put);
    }
    return static_cast<long>(done);
}

bool status_of(int fd, file_status& status)
{
    struct stat raw { };
    if (fstat(fd, &raw) != 0)
        return false;
    status.kind = kind_of(raw.st_mode);
    status.size = static_cast<std::uint64_t>(raw.st_size);
    status.volume = static_cast<std::uint64_t>(raw.st_dev);
    status.index = static_cast<std::uint64_t>(raw.st_ino);
    return true;
}

bool lock_exclusive(int fd)
{
    return lock_retrying(fd, LOCK_EX);
}

bool lock_shared(int fd)
{
    return lock_retrying(fd, LOCK_SH);
}

void advise_sequential([[maybe_unused]] int fd)
{
#ifdef POSIX_FADV_SEQUENTIAL
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

void hold_off_stop_requests()
{
    struct sigaction action { };
    action.sa_handler = catch_signal;
    // No SA_RESTART: a progress line blocked on a full pipe gives way, and the run ends.
    // The file's own transfers retry on EINTR.
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    for (const int number : stopping_signals) {
        // nohup and a shell's background jobs start a run with some of these ignored:
        // the run they protect must not end by them.
        struct sigaction before { };
        if (sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(number, &action, nullptr);
    }
}

const volatile std::sig_atomic_t& stop_request()
{
    return caught_signal;
}

// As the signal's default action would have: standard output is not flushed, so a
// reader that went away cannot hold the run up.
void end_by_stop_request()
{
    const int number = caught_signal;
    std::signal(number, SIG_DFL);
    std::raise(number);
    std::_Exit(128 + number);  // only if the signal did not end the process
}
