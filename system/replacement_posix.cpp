// SPDX-License-Identifier: MIT
#include "replacement.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include "file_identity.h"
#include "files.h"
#include "files_posix.h"
#include "retrying_posix.h"
#include "uniform_draws.h"

// How a new index takes the old one's place (see replacement.h).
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

void close_if_open(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Readable where the directory lets us read it (to list leftovers and to read its flags),
// else only a place to name files in.
int open_directory(int at, const char* path)
{
    const int fd = retrying(openat, at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    if (fd < 0 && errno == EACCES)
        return retrying(openat, at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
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
    char* const directory = reinterpret_cast<char*>(file.scratch);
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
    return file.path[0] == '/' && open_parent(AT_FDCWD, file.path, file)
        && name_leads_to_at(file.directory, file.target, existing_fd, false);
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

// SplitMix64 over the process and the time, drawn on for every name: names that do not
// repeat.
std::uint64_t name_draw()
{
    static splitmix64 names = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return splitmix64{static_cast<std::uint64_t>(getpid()) << 32U
                          ^ static_cast<std::uint64_t>(now.tv_nsec)
                          ^ static_cast<std::uint64_t>(now.tv_sec) << 30U};
    }();
    return splitmix64_next(names);
}

void name_temporary(replacement& file)
{
    std::uint64_t mixed = name_draw();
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
    int fd = retrying(openat, directory, name, O_RDONLY | flags);
    if (fd < 0)
        fd = retrying(openat, directory, name, O_WRONLY | flags);
    if (fd < 0)
        return;
    file_status open_file;
    if (status_of(fd, open_file) && open_file.kind == file_kind::regular && flock(fd, LOCK_EX | LOCK_NB) == 0
        && name_leads_to_at(directory, name, fd, false))
        unlinkat(directory, name, 0);
    close(fd);
}

// What earlier builds of this output left: a directory that cannot be listed is left
// as it is.
void remove_leftovers(const replacement& file)
{
    const int listing = retrying(openat, file.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    return lock_exclusive(file.fd) && name_leads_to_at(file.directory, file.path, file.fd, false);
}

// The new file, with the mode the system gives a new file in the directory: the umask
// and the directory's default ACL apply.
replacement_start create_new_file(replacement& file)
{
#ifdef O_TMPFILE
    file.fd = retrying(openat, file.directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (file.fd >= 0) {
        lock_exclusive(file.fd);
        return replacement_start::created;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return start_failure(errno);
#endif
    for (int attempt = 0; attempt < most_attempts; ++attempt) {
        name_temporary(file);
        file.fd = retrying(openat, file.directory, file.path,
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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
    if (existing_fd >= 0 && !prepare_identity(existing_fd, file.fd)) {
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
    if (existing_fd >= 0 && !give_identity(existing_fd, file.fd, file.scratch)) {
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
