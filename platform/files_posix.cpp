// SPDX-License-Identifier: MIT
#include "files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include "files_posix.h"
#include "retrying_posix.h"
#include "unnamed_pipe.h"

// A text past 2 GiB needs a 64-bit off_t. A 32-bit glibc offers it only when asked
// (_FILE_OFFSET_BITS, which the build sets): a host that cannot is found here, not by a
// user's text.
static_assert(sizeof(off_t) >= 8, "off_t narrower than 64 bits: no large-file support");

namespace {

// Every file the tools open: kept from the programs they start, and never the process's
// controlling terminal.
constexpr int opened_flags = O_CLOEXEC | O_NOCTTY;
constexpr mode_t new_file_mode = 0666;  // less the umask

#ifdef __linux__
// Where a file's capabilities are kept, which any write takes away.
constexpr const char* capability_attribute = "security.capability";
#endif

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

file_status status_from(const struct stat& raw)
{
    return {kind_of(raw.st_mode),
            static_cast<std::uint64_t>(raw.st_size),
            static_cast<std::uint64_t>(raw.st_dev),
            static_cast<std::uint64_t>(raw.st_ino),
            nanoseconds(raw.st_mtim),
            nanoseconds(raw.st_ctim)};
}

bool lock_whole(int fd, int operation)
{
    return retrying(flock, fd, operation) == 0;
}

// O_NONBLOCK keeps the open from waiting (for a FIFO's writer, a terminal's line); it is
// taken off again, so that the reads of a pipe the caller keeps wait for their bytes.
int open_without_waiting(const char* name, int flags)
{
    const int fd = retrying(open, name, flags | O_NONBLOCK | opened_flags, new_file_mode);
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

int open_for_reading(const char* name, read_opening opening)
{
    if (opening == read_opening::at_once)
        return unless_directory(noting_failure(open_without_waiting(name, O_RDONLY)));
    return unless_directory(noting_failure(retrying(open, name, O_RDONLY | opened_flags, new_file_mode)));
}

int open_for_update(const char* name)
{
    return noting_failure(open_without_waiting(name, O_RDWR));
}

// A regular file is opened for reading too: its journal and its shape are read before it
// is written (index_change.h). Anything else, and a file this user may only write, is
// opened for writing alone, as it is written: a FIFO without waiting for a reader (none:
// ENXIO), then written as any file.
int open_existing_for_writing(const char* name, bool& missing)
{
    int fd = open_without_waiting(name, O_RDWR);
    struct stat opened { };
    if (fd >= 0 && (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0)
        fd = open_without_waiting(name, O_WRONLY);
    missing = fd < 0 && errno == ENOENT;
    return noting_failure(fd);
}

int create_exclusively(const char* name, bool& taken)
{
    const int fd
        = retrying(open, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | opened_flags, new_file_mode);
    struct stat leads_to { };
    const int error = errno;
    taken = fd < 0 && errno == EEXIST && stat(name, &leads_to) == 0;
    errno = error;  // the reason of the open, not of stat
    return noting_failure(fd);
}

bool truncate_to(int fd, std::uint64_t size)
{
    return retrying(ftruncate, fd, static_cast<off_t>(size)) == 0;
}

bool close_file(int fd)
{
    // After EINTR the descriptor is gone on Linux and the BSDs: not retried.
    return close(fd) == 0;
}

long read_next(int fd, std::span<unsigned char> block)
{
    return static_cast<long>(retrying<on_interrupt::give_way_to_stop>(read, fd, block.data(), block.size()));
}

long read_at(int fd, unsigned char* bytes, std::size_t count, std::uint64_t position)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got
            = retrying(pread, fd, bytes + done, count - done, static_cast<off_t>(position + done));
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
        const ssize_t put
            = retrying(pwrite, fd, bytes + done, count - done, static_cast<off_t>(position + done));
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

bool flush_to_device(int fd)
{
    return retrying(fdatasync, fd) == 0 || errno == EINVAL;  // EINVAL: nothing there to flush
}

bool status_of(int fd, file_status& status)
{
    struct stat raw { };
    if (fstat(fd, &raw) != 0)
        return false;
    status = status_from(raw);
    if (S_ISFIFO(raw.st_mode) && is_unnamed_pipe(fd))
        status.kind = file_kind::pipe;
    return true;
}

// A device's name is its own here (/dev/null, /dev/tty): no file name is taken for one.
bool is_reserved_device_name(const char* /*name*/)
{
    return false;
}

bool name_leads_to_at(int directory, const char* name, int fd, bool follow)
{
    struct stat by_name { };
    file_status opened{};
    return fstatat(directory, name, &by_name, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 && status_of(fd, opened)
        && same_file(status_from(by_name), opened);
}

bool name_leads_to(const char* name, int fd)
{
    return name_leads_to_at(AT_FDCWD, name, fd, true);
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

bool lock_exclusive(int fd)
{
    return lock_whole(fd, LOCK_EX);
}

bool lock_shared(int fd)
{
    return lock_whole(fd, LOCK_SH);
}
