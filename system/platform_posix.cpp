// SPDX-License-Identifier: MIT
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif
#if defined(__linux__) && __has_include(<linux/io_uring.h>)
#include <atomic>
#include <linux/io_uring.h>
#endif

// A text past 2 GiB needs a 64-bit off_t, a clock past 2038 a 64-bit time_t. A 32-bit
// glibc offers both only when asked (_FILE_OFFSET_BITS and _TIME_BITS, which the build
// sets): a host that cannot is found here, not by a user's text or clock.
static_assert(sizeof(off_t) >= 8, "off_t narrower than 64 bits: no large-file support");
static_assert(sizeof(time_t) >= 8, "time_t narrower than 64 bits: the clock ends in 2038");

namespace {

stop_flag caught_signal{0};

#ifdef __linux__
// Where a file's capabilities are kept, which any write takes away.
constexpr const char* capability_attribute = "security.capability";
#endif

// The one place a call interrupted by a signal is made again: a signal the run goes on
// after (one held off, see hold_off_stop_requests) must not fail a transfer. A call that
// may wait for ever (a read from a pipe) gives way to a caught stop request instead.
template <typename system_call> auto retrying(system_call call, bool give_way_to_stop = false)
{
    auto result = call();
    while (result < 0 && errno == EINTR && !(give_way_to_stop && caught_signal != 0))
        result = call();
    return result;
}

int open_retrying(const char* name, int flags)
{
    return retrying([&] { return open(name, flags | O_CLOEXEC | O_NOCTTY, 0666); });
}

// A FIFO is opened without waiting for a reader (none: ENXIO), then written as any file.
int open_without_waiting(const char* name, int flags)
{
    const int fd = open_retrying(name, flags | O_NONBLOCK);
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool lock_retrying(int fd, int operation)
{
    return retrying([&] { return flock(fd, operation); }) == 0;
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

bool holds_reserved_signals()
{
    return std::ranges::any_of(reserved_signals, [](unsigned long word) { return word != 0; });
}

// Asked at every block of a scan: a run that holds none (tpcheck, tpshow) asks the
// kernel nothing.
int pending_reserved_signal()
{
#ifdef __linux__
    if (!holds_reserved_signals())
        return 0;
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
    for (const int fd : {standard_output_fd, standard_error_fd}) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            put_null_device_at(fd, O_RDONLY);
    }
}

std::FILE* messages_to_standard_error()
{
    return stderr;
}

void discard_standard_error()
{
    put_null_device_at(standard_error_fd, O_WRONLY);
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
    const int fd = open_without_waiting(name, O_WRONLY);
    missing = fd < 0 && errno == ENOENT;
    return fd;
}

int create_exclusively(const char* name, bool& taken)
{
    const int fd = open_retrying(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
    struct stat leads_to { };
    taken = fd < 0 && errno == EEXIST && stat(name, &leads_to) == 0;
    return fd;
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
    return static_cast<long>(retrying([&] { return read(fd, block.data(), block.size()); }, true));
}

long read_at(int fd, unsigned char* bytes, std::size_t count, std::uint64_t position)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = retrying(
            [&] { return pread(fd, bytes + done, count - done, static_cast<off_t>(position + done)); });
        if (got == 0)
            break;
        if (got < 0)
            return -1;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
}

// pread leaves the file's offset where it was.
long read_first_bytes(int fd, std::span<unsigned char> bytes)
{
    return read_at(fd, bytes.data(), bytes.size(), 0);
}

long write_at(int fd, const unsigned char* bytes, std::size_t count, std::uint64_t position)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = retrying(
            [&] { return pwrite(fd, bytes + done, count - done, static_cast<off_t>(position + done)); });
        if (put <= 0)
            return -1;
        done += static_cast<std::size_t>(put);
    }
    return static_cast<long>(done);
}

bool rewind_file(int fd)
{
    return lseek(fd, 0, SEEK_SET) == 0;
}

// Reads handed to the kernel together (read_each_at): io_uring's queue of requests and its
// queue of completions, shared with the kernel and set up once, for the run's first batch.
// A system that refuses it (an older kernel, a sandbox, an emulator) gets the reads one by
// one; so does a batch the kernel refuses, before it took any of it.
namespace {

#if defined(__linux__) && __has_include(<linux/io_uring.h>) && defined(__NR_io_uring_setup)

constexpr unsigned ring_entries = 64;
// What one request asks at most: a longer read is finished by read_at.
constexpr std::size_t longest_request = std::size_t{1} << 30U;

struct read_ring {
    int fd = -1;
    unsigned* sq_head = nullptr;
    unsigned* sq_tail = nullptr;
    unsigned sq_mask = 0;
    unsigned* sq_array = nullptr;
    io_uring_sqe* sqes = nullptr;
    unsigned* cq_head = nullptr;
    unsigned* cq_tail = nullptr;
    unsigned cq_mask = 0;
    io_uring_cqe* cqes = nullptr;
};

enum class ring_state { untried, ready, refused };
ring_state read_ring_state = ring_state::untried;
read_ring the_ring;

unsigned char* map_ring(int fd, std::size_t size, off_t offset)
{
    void* const mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, offset);
    return mapped == MAP_FAILED ? nullptr : static_cast<unsigned char*>(mapped);
}

template <typename field> field* at(unsigned char* ring, std::uint32_t offset)
{
    return reinterpret_cast<field*>(ring + offset);
}

bool set_up_ring(read_ring& ring)
{
    io_uring_params params{};
    const auto fd = static_cast<int>(syscall(__NR_io_uring_setup, ring_entries, &params));
    if (fd < 0)
        return false;
    const std::size_t sq_size = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    const std::size_t cq_size = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    const bool one_map = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
    unsigned char* const sq
        = map_ring(fd, one_map ? std::max(sq_size, cq_size) : sq_size, IORING_OFF_SQ_RING);
    unsigned char* const cq = one_map ? sq : map_ring(fd, cq_size, IORING_OFF_CQ_RING);
    unsigned char* const sqes = map_ring(fd, params.sq_entries * sizeof(io_uring_sqe), IORING_OFF_SQES);
    if (sq == nullptr || cq == nullptr || sqes == nullptr) {
        close(fd);  // what was mapped stays mapped, unused: a few pages
        return false;
    }
    ring = {fd,
            at<unsigned>(sq, params.sq_off.head),
            at<unsigned>(sq, params.sq_off.tail),
            *at<unsigned>(sq, params.sq_off.ring_mask),
            at<unsigned>(sq, params.sq_off.array),
            reinterpret_cast<io_uring_sqe*>(sqes),
            at<unsigned>(cq, params.cq_off.head),
            at<unsigned>(cq, params.cq_off.tail),
            *at<unsigned>(cq, params.cq_off.ring_mask),
            at<io_uring_cqe>(cq, params.cq_off.cqes)};
    return true;
}

read_ring* ready_ring()
{
    if (read_ring_state == ring_state::untried)
        read_ring_state = set_up_ring(the_ring) ? ring_state::ready : ring_state::refused;
    return read_ring_state == ring_state::ready ? &the_ring : nullptr;
}

void queue_reads(read_ring& ring, int fd, std::span<const positioned_read> reads)
{
    const unsigned tail = *ring.sq_tail;  // only this process moves it
    for (unsigned k = 0; k < reads.size(); ++k) {
        const unsigned slot = (tail + k) & ring.sq_mask;
        io_uring_sqe& request = ring.sqes[slot];
        request = io_uring_sqe{};
        request.opcode = IORING_OP_READ;
        request.fd = fd;
        request.addr = reinterpret_cast<std::uintptr_t>(reads[k].bytes);
        request.len = static_cast<unsigned>(std::min(reads[k].count, longest_request));
        request.off = reads[k].position;
        request.user_data = k;
        ring.sq_array[slot] = slot;
    }
    std::atomic_ref<unsigned>(*ring.sq_tail)
        .store(tail + static_cast<unsigned>(reads.size()), std::memory_order_release);
}

// Each completion's result into its read's `got`: the count moved, or -errno.
unsigned take_completions(read_ring& ring, std::span<positioned_read> reads)
{
    unsigned head = *ring.cq_head;
    const unsigned tail = std::atomic_ref<unsigned>(*ring.cq_tail).load(std::memory_order_acquire);
    unsigned taken = 0;
    for (; head != tail; ++head, ++taken) {
        const io_uring_cqe& completion = ring.cqes[head & ring.cq_mask];
        reads[static_cast<std::size_t>(completion.user_data)].got = completion.res;
    }
    std::atomic_ref<unsigned>(*ring.cq_head).store(head, std::memory_order_release);
    return taken;
}

// At most ring_entries reads, handed over and waited for. False when the kernel refused
// the call before it took any of them.
bool read_batch(read_ring& ring, int fd, std::span<positioned_read> reads)
{
    const unsigned queued = *ring.sq_tail;
    queue_reads(ring, fd, reads);
    const auto count = static_cast<unsigned>(reads.size());
    for (unsigned done = 0; done < count;) {
        const unsigned taken
            = std::atomic_ref<unsigned>(*ring.sq_head).load(std::memory_order_acquire) - queued;
        const long entered = syscall(__NR_io_uring_enter, ring.fd, count - taken, count - done,
                                     IORING_ENTER_GETEVENTS, nullptr, 0);
        if (entered < 0 && errno != EINTR && errno != EAGAIN && errno != EBUSY && taken == 0)
            return false;
        done += take_completions(ring, reads);
    }
    return true;
}

// A request that moved fewer bytes than asked, or failed, is finished or made again by
// read_at, which retries as it always does and tells the end of the file.
void finish_read(int fd, positioned_read& read)
{
    if (read.got < 0) {
        if (read.got == -EINVAL)
            read_ring_state = ring_state::refused;  // a kernel that knows no such request
        read.got = read_at(fd, read.bytes, read.count, read.position);
        return;
    }
    const auto moved = static_cast<std::size_t>(read.got);
    if (moved == 0 || moved == read.count)
        return;
    const long rest = read_at(fd, read.bytes + moved, read.count - moved, read.position + moved);
    read.got = rest < 0 ? -1 : read.got + rest;
}

bool read_together(int fd, std::span<positioned_read> reads)
{
    read_ring* const ring = ready_ring();
    if (ring == nullptr)
        return false;
    for (std::size_t first = 0; first < reads.size(); first += ring_entries) {
        const std::span<positioned_read> batch
            = reads.subspan(first, std::min<std::size_t>(ring_entries, reads.size() - first));
        if (!read_batch(*ring, fd, batch)) {
            read_ring_state = ring_state::refused;
            for (positioned_read& read : reads.subspan(first))
                read.got = read_at(fd, read.bytes, read.count, read.position);
            return true;
        }
        for (positioned_read& read : batch)
            finish_read(fd, read);
    }
    return true;
}

#else

bool read_together(int /*fd*/, std::span<positioned_read> /*reads*/)
{
    return false;
}

#endif

}  // namespace

void read_each_at(int fd, std::span<positioned_read> reads)
{
    if (reads.size() > 1 && read_together(fd, reads))
        return;
    for (positioned_read& read : reads)
        read.got = read_at(fd, read.bytes, read.count, read.position);
}

bool flush_to_device(int fd)
{
    return retrying([fd] { return fdatasync(fd); }) == 0
        || errno == EINVAL;  // EINVAL: nothing there to flush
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

bool note_write_privileges(int fd, write_privileges& noted)
{
    struct stat raw { };
    if (fstat(fd, &raw) != 0)
        return false;
    noted.permissions = raw.st_mode & 07777;
    noted.capability_length = 0;
#ifdef __linux__
    const ssize_t length = fgetxattr(fd, capability_attribute, noted.capability, sizeof noted.capability);
    if (length < 0)
        return errno == ENODATA || errno == ENOTSUP;
    noted.capability_length = static_cast<std::size_t>(length);
#endif
    return true;
}

// Only the owner may change the mode, and only root give capabilities: what the system
// took from another user's write stays taken (EPERM). It keeps the set-group-ID bit from an
// owner outside the file's group itself.
bool give_back_write_privileges(int fd, const write_privileges& noted)
{
    constexpr mode_t set_id_bits = S_ISUID | S_ISGID;
    if ((noted.permissions & set_id_bits) == 0 && noted.capability_length == 0)
        return true;
    struct stat now { };
    if (fstat(fd, &now) != 0)
        return false;
    const mode_t taken = noted.permissions & set_id_bits & ~now.st_mode;
    if (taken != 0 && fchmod(fd, (now.st_mode & 07777) | taken) != 0 && errno != EPERM)
        return false;
#ifdef __linux__
    if (noted.capability_length != 0
        && fsetxattr(fd, capability_attribute, noted.capability, noted.capability_length, 0) != 0
        && errno != EPERM)
        return false;
#endif
    return true;
}

bool name_leads_to(const char* name, int fd)
{
    struct stat by_name { };
    struct stat open { };
    return stat(name, &by_name) == 0 && fstat(fd, &open) == 0 && by_name.st_dev == open.st_dev
        && by_name.st_ino == open.st_ino;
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

// Each signal's default action ends the run already.
void end_at_stop_requests()
{
}

void advise_large_pages([[maybe_unused]] std::span<unsigned char> bytes)
{
#ifdef MADV_HUGEPAGE
    // Only whole large pages inside the span.
    constexpr std::size_t large_page = std::size_t{2} << 20U;
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(bytes.data()) % large_page;
    const std::size_t skipped = (large_page - misalignment) % large_page;
    if (bytes.size() >= skipped + large_page)
        madvise(bytes.data() + skipped, (bytes.size() - skipped) / large_page * large_page, MADV_HUGEPAGE);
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

// How a new index takes the old one's place (see platform.h).
//
// Every name is relative to the output's directory, opened once, so a directory moved or
// a symbolic link switched during a build gets no file of ours: the index goes where the
// output was when the build began. On Linux the new file has no name until it is whole
// (O_TMPFILE); it then gets a temporary name beside the output (linkat) and takes the
// output's name (renameat). A SIGKILL between those two calls is the one moment that
// leaves a file behind: the temporary name, which the next build of the same output
// removes. Where O_TMPFILE is not offered, the new file has that temporary name from the
// start. Either way it is locked while its run lives, so that a later build removes only
// the temporary files of runs that are gone.
namespace {

// The output's own name, then this, then random letters and digits: short, so that an
// output whose name is as long as a name can be still gets a temporary name beside it.
constexpr const char* temporary_infix = ".tpbuild-";
constexpr std::size_t random_length = 6;
constexpr std::size_t longest_name = 255;
constexpr const char* name_letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int most_attempts = 100;

// The four parts of the scratch room: the attribute names of each file, a value of each.
unsigned char* old_names(const replacement& file)
{
    return file.scratch;
}
unsigned char* new_names(const replacement& file)
{
    return file.scratch + attribute_room;
}
unsigned char* old_value(const replacement& file)
{
    return file.scratch + 2 * attribute_room;
}
unsigned char* new_value(const replacement& file)
{
    return file.scratch + 3 * attribute_room;
}

void close_if_open(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

bool same_file(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Readable where the directory lets us read it (to list leftovers and to read its flags),
// else only a place to name files in.
int open_directory(int at, const char* path)
{
    const int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    if (fd < 0 && errno == EACCES)
        return openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    return fd;
}

// Opens the directory part of `path` relative to `at` into `file.directory`, and puts
// the last part in `file.target`. False for a path that ends in a slash or is empty.
bool open_parent(int at, const char* path, replacement& file)
{
    const char* const slash = std::strrchr(path, '/');
    const char* const base = slash == nullptr ? path : slash + 1;
    const std::size_t base_length = std::strlen(base);
    if (base_length == 0 || base_length >= sizeof file.target)
        return false;
    char* const directory = reinterpret_cast<char*>(new_value(file));
    const std::size_t directory_length = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path);
    if (directory_length + 2 > attribute_room)
        return false;
    std::memcpy(directory, path, directory_length);
    std::strcpy(directory + directory_length, slash == nullptr ? "." : directory_length == 0 ? "/" : "");
    std::memmove(file.target, base, base_length + 1);
    close_if_open(file.directory);
    file.directory = open_directory(at, directory);
    return file.directory >= 0;
}

// Where the open output is now, read from its descriptor as the system sees it, then
// confirmed by name in its directory. Not where it has no name (a deleted file) or where
// the system does not tell.
bool locate_existing(int existing_fd, replacement& file)
{
#ifdef __linux__
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", existing_fd);
    const ssize_t length = readlink(link, file.path, sizeof file.path - 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof file.path - 1)
        return false;
    file.path[length] = '\0';
    struct stat open_file { };
    struct stat named { };
    return file.path[0] == '/' && open_parent(AT_FDCWD, file.path, file)
        && fstat(existing_fd, &open_file) == 0
        && fstatat(file.directory, file.target, &named, AT_SYMLINK_NOFOLLOW) == 0
        && same_file(open_file, named);
#else
    static_cast<void>(existing_fd);
    static_cast<void>(file);
    return false;
#endif
}

// Where a missing output will be: the directory its name leads to. A symbolic link there
// that leads nowhere yet is followed to where its target would be. The system has just
// followed the same links to find nothing at their end, so it lets them be followed.
bool locate_new(const char* name, replacement& file)
{
    constexpr int most_links = 40;
    if (std::strlen(name) >= sizeof file.path)
        return false;
    std::strcpy(file.path, name);
    int at = AT_FDCWD;
    for (int followed = 0; followed < most_links; ++followed) {
        const bool opened = open_parent(at, file.path, file);
        if (at != AT_FDCWD)
            close(at);
        if (!opened)
            return false;
        struct stat status { };
        if (fstatat(file.directory, file.target, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT;
        if (!S_ISLNK(status.st_mode))
            return false;  // made meanwhile by another
        const ssize_t length = readlinkat(file.directory, file.target, file.path, sizeof file.path - 1);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof file.path - 1)
            return false;
        file.path[length] = '\0';
        at = file.directory;
        file.directory = -1;
    }
    return false;
}

// An append-only directory keeps every name made in it, an immutable one takes none.
bool directory_takes_new_names(int directory)
{
#ifdef FS_IOC_GETFLAGS
    int flags = 0;
    return ioctl(directory, FS_IOC_GETFLAGS, &flags) != 0 || (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
#else
    static_cast<void>(directory);
    return true;
#endif
}

// Only a regular file with one link is replaced: another link would keep the old index.
bool single_regular_file(int fd)
{
    struct stat status { };
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1;
}

// The part of the output's name that the temporary names begin with.
std::size_t prefix_length(const replacement& file)
{
    const std::size_t room = longest_name - std::strlen(temporary_infix) - random_length;
    const std::size_t length = std::strlen(file.target);
    return length < room ? length : room;
}

bool is_temporary_name(const replacement& file, const char* name)
{
    const std::size_t prefix = prefix_length(file);
    const std::size_t infix = std::strlen(temporary_infix);
    if (std::strlen(name) != prefix + infix + random_length || std::strncmp(name, file.target, prefix) != 0
        || std::strncmp(name + prefix, temporary_infix, infix) != 0)
        return false;
    return std::strspn(name + prefix + infix, name_letters) == random_length;
}

void name_temporary(replacement& file)
{
    static unsigned long long counter = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // splitmix64 over the process, the time and a counter: names that do not repeat.
    unsigned long long mixed = static_cast<unsigned long long>(getpid()) << 32U
        ^ static_cast<unsigned long long>(now.tv_nsec) ^ static_cast<unsigned long long>(now.tv_sec) << 30U
        ^ ++counter * 0x9E3779B97F4A7C15ULL;
    mixed = (mixed ^ (mixed >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    mixed = (mixed ^ (mixed >> 27U)) * 0x94D049BB133111EBULL;
    mixed ^= mixed >> 31U;
    const std::size_t prefix = prefix_length(file);
    std::memcpy(file.path, file.target, prefix);
    std::strcpy(file.path + prefix, temporary_infix);
    char* letter = file.path + prefix + std::strlen(temporary_infix);
    const std::size_t letters = std::strlen(name_letters);
    for (std::size_t k = 0; k < random_length; ++k, mixed /= letters)
        *letter++ = name_letters[mixed % letters];
    *letter = '\0';
}

// A leftover whose run is gone holds no lock: it is removed, if its name still leads to it.
void remove_if_unheld(int directory, const char* name)
{
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = openat(directory, name, O_RDONLY | flags);
    if (fd < 0)
        fd = openat(directory, name, O_WRONLY | flags);
    if (fd < 0)
        return;
    struct stat open_file { };
    struct stat named { };
    if (fstat(fd, &open_file) == 0 && S_ISREG(open_file.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0
        && fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(open_file, named))
        unlinkat(directory, name, 0);
    close(fd);
}

// What earlier builds of this output left: a directory that cannot be listed is left
// as it is.
void remove_leftovers(const replacement& file)
{
    const int listing = openat(file.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR* const entries = fdopendir(listing);
    if (entries == nullptr) {
        close(listing);
        return;
    }
    while (const dirent* const entry = readdir(entries)) {
        if (is_temporary_name(file, entry->d_name))
            remove_if_unheld(file.directory, entry->d_name);
    }
    closedir(entries);
}

replacement_start start_failure(int error)
{
    return error == EACCES || error == EPERM || error == EROFS ? replacement_start::not_possible
                                                               : replacement_start::failed;
}

// A temporary name made by this run: locked, and still this file's (a build that cleared
// leftovers could have come between the making and the locking).
bool hold_named_file(replacement& file)
{
    struct stat open_file { };
    struct stat named { };
    return lock_exclusive(file.fd) && fstat(file.fd, &open_file) == 0
        && fstatat(file.directory, file.path, &named, AT_SYMLINK_NOFOLLOW) == 0
        && same_file(open_file, named);
}

// The new file, with the mode the system gives a new file in the directory: the umask
// and the directory's default ACL apply.
replacement_start create_new_file(replacement& file)
{
#ifdef O_TMPFILE
    file.fd = openat(file.directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (file.fd >= 0) {
        lock_exclusive(file.fd);
        return replacement_start::created;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return start_failure(errno);
#endif
    for (int attempt = 0; attempt < most_attempts; ++attempt) {
        name_temporary(file);
        file.fd = openat(file.directory, file.path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (file.fd < 0 && errno != EEXIST)
            return start_failure(errno);
        if (file.fd < 0)
            continue;
        file.named = true;
        if (hold_named_file(file))
            return replacement_start::created;
        close_if_open(file.fd);
        file.named = false;
    }
    return replacement_start::failed;
}

#ifdef __linux__
// Extended attributes: the names, each ended by a NUL; a file system without them has none.
long attribute_names(int fd, unsigned char* list)
{
    const ssize_t length = flistxattr(fd, reinterpret_cast<char*>(list), attribute_room);
    return length >= 0 ? static_cast<long>(length) : errno == ENOTSUP ? 0 : -1;
}

bool lists_name(const unsigned char* list, long length, const char* name)
{
    for (long at = 0; at < length;
         at += static_cast<long>(std::strlen(reinterpret_cast<const char*>(list + at))) + 1)
        if (std::strcmp(reinterpret_cast<const char*>(list + at), name) == 0)
            return true;
    return false;
}

template <typename name_visitor> bool each_name(const unsigned char* list, long length, name_visitor&& visit)
{
    for (long at = 0; at < length;) {
        const char* const name = reinterpret_cast<const char*>(list + at);
        if (!visit(name))
            return false;
        at += static_cast<long>(std::strlen(name)) + 1;
    }
    return true;
}

// Whether the new file holds `name` with the old file's value; the old value is left in
// `old_value(file)`, its length in `length`.
bool same_attribute(replacement& file, int existing_fd, const char* name, ssize_t& length)
{
    length = fgetxattr(existing_fd, name, old_value(file), attribute_room);
    const ssize_t new_length = fgetxattr(file.fd, name, new_value(file), attribute_room);
    return length >= 0 && new_length == length
        && std::memcmp(old_value(file), new_value(file), static_cast<std::size_t>(length)) == 0;
}

// Makes the new file's extended attributes the old file's: the ACL among them
// (system.posix_acl_access), which also sets the group bits the mode shows.
bool copy_attributes(replacement& file, int existing_fd, long old_length)
{
    const long new_length = attribute_names(file.fd, new_names(file));
    const bool extras_removed
        = new_length >= 0 && each_name(new_names(file), new_length, [&](const char* name) {
              return lists_name(old_names(file), old_length, name) || fremovexattr(file.fd, name) == 0;
          });
    if (!extras_removed)
        return false;
    return each_name(old_names(file), old_length, [&](const char* name) {
        ssize_t length = 0;
        return same_attribute(file, existing_fd, name, length)
            || (length >= 0
                && fsetxattr(file.fd, name, old_value(file), static_cast<std::size_t>(length), 0) == 0);
    });
}

// The file flags a user sets (chattr's d, A, S, c, C...), which go to the new file. The
// others are the file system's own (extents, inline data...), are a directory's, or would
// refuse our writes (append-only, immutable: an output opened for writing has neither).
constexpr int copied_flags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL
    | FS_NOATIME_FL | FS_NOCOMP_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_DAX_FL;

// A file's flags: none on a file system that has none, or where the system cannot tell
// them (ENOSYS: an emulator that does not pass the request on).
bool flags_of(int fd, int& flags)
{
    flags = 0;
    return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 || errno == ENOTTY || errno == ENOTSUP || errno == EINVAL
        || errno == ENOSYS;
}

// While the new file is empty, as some flags ask (no copy on write, compression).
bool copy_flags(int existing_fd, int new_fd)
{
    int old_flags = 0;
    int new_flags = 0;
    if (!flags_of(existing_fd, old_flags) || !flags_of(new_fd, new_flags))
        return false;
    int wanted = (new_flags & ~copied_flags) | (old_flags & copied_flags);
    return wanted == new_flags || ioctl(new_fd, FS_IOC_SETFLAGS, &wanted) == 0;
}

bool same_flags(int existing_fd, int new_fd)
{
    int old_flags = 0;
    int new_flags = 0;
    return flags_of(existing_fd, old_flags) && flags_of(new_fd, new_flags)
        && ((old_flags ^ new_flags) & copied_flags) == 0;
}

// Read back: the owner, the group, the mode, the file flags and every extended attribute
// are the old file's, and there is no other.
bool has_identity_of(replacement& file, int existing_fd, long old_length)
{
    struct stat old_file { };
    struct stat new_file { };
    if (fstat(existing_fd, &old_file) != 0 || fstat(file.fd, &new_file) != 0
        || old_file.st_uid != new_file.st_uid || old_file.st_gid != new_file.st_gid
        || old_file.st_mode != new_file.st_mode || !same_flags(existing_fd, file.fd))
        return false;
    const long new_length = attribute_names(file.fd, new_names(file));
    if (new_length != old_length)
        return false;
    return each_name(new_names(file), new_length,
                     [&](const char* name) { return lists_name(old_names(file), old_length, name); })
        && each_name(old_names(file), old_length, [&](const char* name) {
               ssize_t length = 0;
               return same_attribute(file, existing_fd, name, length);
           });
}
#endif

// Before the new file is written: it is on the old file's file system, with its owner,
// group and file flags. False where any of it cannot be had: on another file system (the
// output is a mount point), or where this user cannot give the owner, the group or a flag.
bool prepare_identity(const replacement& file, int existing_fd)
{
#ifdef __linux__
    struct stat old_file { };
    struct stat new_file { };
    if (fstat(existing_fd, &old_file) != 0 || fstat(file.fd, &new_file) != 0
        || old_file.st_dev != new_file.st_dev)
        return false;
    if ((new_file.st_uid != old_file.st_uid || new_file.st_gid != old_file.st_gid)
        && fchown(file.fd, old_file.st_uid, old_file.st_gid) != 0)
        return false;
    return copy_flags(existing_fd, file.fd);
#else
    static_cast<void>(file);
    static_cast<void>(existing_fd);
    return false;
#endif
}

// After the new file's last write, since a write takes the set-ID bits (unless root
// writes) and the file capabilities (security.capability): the old file's permission bits
// and extended attributes, then all of its identity read back.
bool give_identity(replacement& file, int existing_fd)
{
#ifdef __linux__
    struct stat old_file { };
    if (fstat(existing_fd, &old_file) != 0)
        return false;
    const long old_length = attribute_names(existing_fd, old_names(file));
    return old_length >= 0 && fchmod(file.fd, old_file.st_mode & 07777) == 0
        && copy_attributes(file, existing_fd, old_length) && has_identity_of(file, existing_fd, old_length);
#else
    static_cast<void>(file);
    static_cast<void>(existing_fd);
    return false;
#endif
}

// Gives the unnamed new file the name `name` in the output's directory.
bool link_new_file(const replacement& file, const char* name)
{
#ifdef AT_EMPTY_PATH
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", file.fd);
    if (linkat(AT_FDCWD, link, file.directory, name, AT_SYMLINK_FOLLOW) == 0)
        return true;
    return errno == ENOENT && linkat(file.fd, "", file.directory, name, AT_EMPTY_PATH) == 0;
#else
    static_cast<void>(file);
    static_cast<void>(name);
    errno = EOPNOTSUPP;
    return false;
#endif
}

bool link_under_temporary_name(replacement& file)
{
    for (int attempt = 0; attempt < most_attempts; ++attempt) {
        name_temporary(file);
        if (link_new_file(file, file.path)) {
            file.named = true;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

void finish(replacement& file)
{
    close_if_open(file.fd);
    close_if_open(file.directory);
    file.named = false;
}

replacement_end end_failure(replacement& file, int error)
{
    abandon_replacement(file);
    return error == EBUSY || error == EPERM || error == EACCES || error == EXDEV
        ? replacement_end::not_possible
        : replacement_end::failed;
}

}  // namespace

replacement_start start_replacement(const char* name, int existing_fd, replacement& file)
{
    file.fd = -1;
    file.named = false;
    const bool located = existing_fd >= 0
        ? single_regular_file(existing_fd) && locate_existing(existing_fd, file)
        : locate_new(name, file);
    if (!located || !directory_takes_new_names(file.directory)) {
        close_if_open(file.directory);
        return replacement_start::not_possible;
    }
    remove_leftovers(file);
    const replacement_start created = create_new_file(file);
    if (created != replacement_start::created) {
        close_if_open(file.directory);
        return created;
    }
    if (existing_fd >= 0 && !prepare_identity(file, existing_fd)) {
        abandon_replacement(file);
        return replacement_start::not_possible;
    }
    return replacement_start::created;
}

bool flush_replacement(replacement& file)
{
    return flush_to_device(file.fd);
}

replacement_end put_replacement_in_place(replacement& file, int& existing_fd)
{
    if (existing_fd >= 0 && !give_identity(file, existing_fd)) {
        abandon_replacement(file);
        return replacement_end::not_possible;
    }
    // A new output takes its name at once: nothing of it is ever seen unfinished.
    if (!file.named && existing_fd < 0 && link_new_file(file, file.target)) {
        finish(file);
        return replacement_end::in_place;
    }
    if (!file.named && !link_under_temporary_name(file))
        return end_failure(file, errno);
    if (renameat(file.directory, file.path, file.directory, file.target) != 0)
        return end_failure(file, errno);
    finish(file);
    return replacement_end::in_place;
}

void abandon_replacement(replacement& file)
{
    if (file.named)
        unlinkat(file.directory, file.path, 0);
    finish(file);
}
