// SPDX-License-Identifier: MIT
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

std::int64_t nanoseconds(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

stop_flag caught_signal{0};

// The signals the C library keeps for itself, as the kernel's signal set: one bit a
// signal, in words of the kernel's long. Empty where there are none.
constexpr int kernel_signals = 64;
constexpr int bits_per_word = 8 * static_cast<int>(sizeof(unsigned long));
unsigned long reserved_signals[kernel_signals / bits_per_word] = {};

void add_reserved(int number)
{
    if (number > 0 && number <= kernel_signals)
        reserved_signals[(number - 1) / bits_per_word] |= 1UL
            << static_cast<unsigned>((number - 1) % bits_per_word);
}

bool has_signal(const unsigned long* set, int number)
{
    return ((set[(number - 1) / bits_per_word] >> static_cast<unsigned>((number - 1) % bits_per_word)) & 1UL)
        != 0;
}

// The C library's own calls refuse these signals, so the kernel is asked directly.
void change_reserved_mask([[maybe_unused]] int how)
{
#ifdef __linux__
    syscall(SYS_rt_sigprocmask, how, reserved_signals, nullptr, sizeof reserved_signals);
#endif
}

// A program started by posix_spawn has these ignored: they stay ignored then. Only the
// handler is read, the first field of the kernel's record on every Linux port.
bool reserved_signal_ignored([[maybe_unused]] int number)
{
#ifdef __linux__
    struct {
        void (*handler)(int);
        unsigned long rest[15];
    } before{};
    return syscall(SYS_rt_sigaction, number, nullptr, &before, kernel_signals / 8) == 0
        && before.handler == SIG_IGN;
#else
    return false;
#endif
}

int pending_reserved_signal()
{
#ifdef __linux__
    unsigned long pending[kernel_signals / bits_per_word] = {};
    if (syscall(SYS_rt_sigpending, pending, sizeof pending) != 0)
        return 0;
    for (int number = 1; number <= kernel_signals; ++number)
        if (has_signal(reserved_signals, number) && has_signal(pending, number))
            return number;
#endif
    return 0;
}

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

bool copy_path(char* destination, const char* source)
{
    const std::size_t length = std::strlen(source);
    if (length >= replacement_path_size)
        return false;
    std::memcpy(destination, source, length + 1);
    return true;
}

// What a chain of symbolic links at `path` ends in, so that the link stays a link and its
// target is replaced; a link that leads nowhere yet is followed to where its target
// would be. False for a chain too long or a path too long.
bool follow_links(char* path)
{
    constexpr int most_links = 40;
    for (int followed = 0; followed < most_links; ++followed) {
        struct stat status { };
        if (lstat(path, &status) != 0 || !S_ISLNK(status.st_mode))
            return true;
        char link[replacement_path_size];
        const ssize_t length = readlink(path, link, sizeof link - 1);
        if (length < 0)
            return true;
        link[length] = '\0';
        char* const slash = std::strrchr(path, '/');
        const std::size_t directory_length
            = link[0] == '/' || slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
        if (directory_length + static_cast<std::size_t>(length) >= replacement_path_size)
            return false;
        std::memcpy(path + directory_length, link, static_cast<std::size_t>(length) + 1);
    }
    return false;
}

// The new file's name: hidden, short enough for any directory entry.
bool name_replacement(replacement& file)
{
    constexpr const char* pattern = ".tpbuild-XXXXXX";
    const char* const slash = std::strrchr(file.target, '/');
    const std::size_t directory_length
        = slash == nullptr ? 0 : static_cast<std::size_t>(slash - file.target) + 1;
    if (directory_length + std::strlen(pattern) >= replacement_path_size)
        return false;
    std::memcpy(file.path, file.target, directory_length);
    std::memcpy(file.path + directory_length, pattern, std::strlen(pattern) + 1);
    return true;
}

mode_t permissions_for_new_file()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The owner and the permission bits of the file replaced, as far as this user may give
// them: a build by root keeps the index its owner's.
void take_permissions(int fd, int existing_fd)
{
    struct stat existing { };
    if (existing_fd < 0 || fstat(existing_fd, &existing) != 0) {
        fchmod(fd, permissions_for_new_file());
        return;
    }
    if ((existing.st_uid != geteuid() || existing.st_gid != getegid())
        && fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        // Only root may give a file away: the new index is this user's then.
    }
    fchmod(fd, existing.st_mode & 07777);
}

// Descriptor `fd` is the null device from here on, opened with `flags`. Where `fd` was
// closed, the lowest free descriptor is that one already.
void put_null_device_at(int fd, int flags)
{
    const int null_device = open("/dev/null", flags);
    if (null_device >= 0 && null_device != fd) {
        dup2(null_device, fd);
        close(null_device);
    }
}

}  // namespace

std::span<const char* const> program_arguments(int argc, char** argv)
{
    if (argc < 1 || argv == nullptr)
        return {};
    return {argv + 1, static_cast<std::size_t>(argc - 1)};
}

void open_missing_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            put_null_device_at(fd, O_RDONLY);
    }
}

std::FILE* messages_to_standard_error()
{
    return stderr;
}

std::FILE* open_discarding_stream()
{
    std::FILE* const stream = std::fopen("/dev/null", "we");
    if (stream != nullptr)
        return stream;
    put_null_device_at(STDERR_FILENO, O_WRONLY);
    return stderr;
}

int open_for_reading(const char* name)
{
    return open_retrying(name, O_RDONLY);
}

int open_for_update(const char* name)
{
    return open_retrying(name, O_RDWR);
}

int open_existing_for_writing(const char* name, bool& missing)
{
    const int fd = open_retrying(name, O_WRONLY);
    missing = fd < 0 && errno == ENOENT;
    return fd;
}

int open_for_writing(const char* name)
{
    return open_retrying(name, O_WRONLY | O_CREAT);
}

bool truncate_to_empty(int fd)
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
    while (got < 0 && errno == EINTR && caught_signal == 0)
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

bool flush_to_device(int fd)
{
    int flushed = fdatasync(fd);
    while (flushed != 0 && errno == EINTR)
        flushed = fdatasync(fd);
    return flushed == 0 || errno == EINVAL;  // EINVAL: nothing there to flush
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
    status.modified = nanoseconds(raw.st_mtim);
    status.changed = nanoseconds(raw.st_ctim);
    return true;
}

bool name_leads_to(const char* name, int fd)
{
    struct stat by_name { };
    struct stat open { };
    return stat(name, &by_name) == 0 && fstat(fd, &open) == 0 && by_name.st_dev == open.st_dev
        && by_name.st_ino == open.st_ino;
}

replacement_start start_replacement(const char* name, int existing_fd, replacement& file)
{
    if (!copy_path(file.target, name) || !follow_links(file.target) || !name_replacement(file))
        return replacement_start::failed;
    file.fd = mkostemp(file.path, O_CLOEXEC);
    if (file.fd < 0)
        return errno == EACCES || errno == EPERM ? replacement_start::not_possible
                                                 : replacement_start::failed;
    take_permissions(file.fd, existing_fd);
    return replacement_start::created;
}

bool flush_replacement(replacement& file)
{
    const bool flushed = flush_to_device(file.fd);
    const bool closed = close(file.fd) == 0;
    file.fd = -1;
    return flushed && closed;
}

replacement_end put_replacement_in_place(replacement& file, int& /*existing_fd*/)
{
    if (rename(file.path, file.target) == 0)
        return replacement_end::in_place;
    const bool not_possible = errno == EPERM || errno == EACCES;
    unlink(file.path);
    return not_possible ? replacement_end::not_possible : replacement_end::failed;
}

void abandon_replacement(replacement& file)
{
    if (file.fd >= 0)
        close(file.fd);
    file.fd = -1;
    unlink(file.path);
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
    action.sa_sigaction = catch_signal;
    // No SA_RESTART: a progress line blocked on a full pipe gives way, and the run ends.
    // The file's own transfers retry on EINTR.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int number = 1; number < NSIG; ++number) {
        // nohup and a shell's background jobs start a run with some of these ignored:
        // the run they protect must not end by them.
        if (leaves_the_process_running(number) || is_ignored(number))
            continue;
        if (sigaction(number, &action, nullptr) != 0 && errno == EINVAL && !reserved_signal_ignored(number))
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
    if (caught_signal == 0)
        caught_signal.compare_exchange_strong(clear, pending_reserved_signal());
    return caught_signal != 0;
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
    if (number <= kernel_signals && has_signal(reserved_signals, number))
        change_reserved_mask(SIG_UNBLOCK);  // pending: it ends the process here
    std::signal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(number);
    std::_Exit(128 + number);  // only if the signal did not end the process
}

bool fill_from_random_source(std::span<unsigned char> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool local_date(std::int64_t seconds, calendar_date& date)
{
    const auto reading = static_cast<time_t>(seconds);
    struct tm local { };
    tzset();
    if (localtime_r(&reading, &local) == nullptr)
        return false;
    date = {std::int64_t{local.tm_year} + 1900, local.tm_mon + 1, local.tm_mday};
    return true;
}

// No stream translates bytes here.
void write_bytes_unchanged(std::FILE* /*stream*/)
{
}
