// SPDX-License-Identifier: MIT
#include "new_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "files_posix.h"
#include "retrying_posix.h"

// How a new index gets its name (see new_file.h). Every name is relative to the
// directory the output's name led to when the build began, opened once: a directory
// moved or a symbolic link switched during the build gets no file of ours.
namespace {

constexpr mode_t new_file_mode = 0666;  // less the umask; a default ACL of the directory applies

void close_if_open(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Readable where the directory lets us read it, else only a place to name files in.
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
// the last part in `file.target`. False for a path that ends in a slash or is empty, with
// errno as the system gives it for such a name, since the run reports it as the reason.
bool open_parent(int at, const char* path, new_file& file)
{
    const char* const slash = std::strrchr(path, '/');
    const char* const base = slash == nullptr ? path : slash + 1;
    const std::size_t base_length = std::strlen(base);
    if (base_length == 0 || base_length >= sizeof file.target) {
        errno = base_length != 0 ? ENAMETOOLONG : *path == '\0' ? ENOENT : EISDIR;
        return false;
    }
    char directory[new_file_path_size];
    const std::size_t directory_length = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path);
    std::memcpy(directory, path, directory_length);
    std::strcpy(directory + directory_length, slash == nullptr ? "." : directory_length == 0 ? "/" : "");
    std::memmove(file.target, base, base_length + 1);
    close_if_open(file.directory);
    file.directory = open_directory(at, directory);
    return file.directory >= 0;
}

enum class located { missing, taken, failed };

// Where the missing output will be: the directory its name leads to. A symbolic link there
// that leads nowhere yet is followed to where its target would be: the system has just
// followed the same links to find nothing at their end, so it lets them be followed.
located locate_new(const char* name, new_file& file)
{
    constexpr int most_links = 40;
    if (std::strlen(name) >= sizeof file.path) {
        errno = ENAMETOOLONG;
        return located::failed;
    }
    std::strcpy(file.path, name);
    int at = AT_FDCWD;
    for (int followed = 0; followed < most_links; ++followed) {
        const bool opened = open_parent(at, file.path, file);
        if (at != AT_FDCWD)
            close(at);
        if (!opened)
            return located::failed;
        struct stat status { };
        if (fstatat(file.directory, file.target, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? located::missing : located::failed;
        if (!S_ISLNK(status.st_mode))
            return located::taken;  // made meanwhile by another
        const ssize_t length = readlinkat(file.directory, file.target, file.path, sizeof file.path - 1);
        if (length > 0 && static_cast<std::size_t>(length) >= sizeof file.path - 1)
            errno = ENAMETOOLONG;
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof file.path - 1)
            return located::failed;
        file.path[length] = '\0';
        at = file.directory;
        file.directory = -1;
    }
    close(at);  // the directory of the last link followed
    errno = ELOOP;
    return located::failed;
}

// A file without a name: nothing can open it, and a killed run leaves nothing of it.
// -1 with errno where the file system or the system offers none.
int make_unnamed(const new_file& file)
{
#ifdef O_TMPFILE
    return retrying(openat, file.directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, new_file_mode);
#else
    static_cast<void>(file);
    errno = EOPNOTSUPP;
    return -1;
#endif
}

bool unnamed_files_not_offered(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Gives the unnamed new file its name in the output's directory; never replaces a file.
bool link_unnamed(const new_file& file)
{
#ifdef AT_EMPTY_PATH
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", file.fd);
    if (linkat(AT_FDCWD, link, file.directory, file.target, AT_SYMLINK_FOLLOW) == 0)
        return true;
    return errno == ENOENT && linkat(file.fd, "", file.directory, file.target, AT_EMPTY_PATH) == 0;
#else
    static_cast<void>(file);
    errno = EOPNOTSUPP;
    return false;
#endif
}

void finish(new_file& file)
{
    close_if_open(file.directory);
}

constexpr mode_t scratch_mode = 0600;

// The directory that `name`'s own directory part names ("." for a bare name).
int open_directory_of(const char* name)
{
    const char* const slash = std::strrchr(name, '/');
    if (slash == nullptr)
        return open_directory(AT_FDCWD, ".");
    char directory[new_file_path_size];
    const auto length = static_cast<std::size_t>(slash - name);
    if (length >= sizeof directory)
        return -1;
    std::memcpy(directory, name, length);
    std::strcpy(directory + length, length == 0 ? "/" : "");
    return open_directory(AT_FDCWD, directory);
}

int unnamed_file_in(int directory)
{
#ifdef O_TMPFILE
    return directory < 0 ? -1
                         : retrying(openat, directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, scratch_mode);
#else
    static_cast<void>(directory);
    return -1;
#endif
}

const char* temporary_directory()
{
    const char* const named = std::getenv("TMPDIR");
    return named != nullptr && *named != '\0' ? named : "/tmp";
}

// A named file, unlinked as soon as it is made: the one moment it has a name is between
// two calls.
int unlinked_file_in(const char* directory)
{
    char path[new_file_path_size];
    if (std::snprintf(path, sizeof path, "%s/tpbuild-scratch-XXXXXX", directory)
        >= static_cast<int>(sizeof path))
        return -1;
    const int fd = mkostemp(path, O_CLOEXEC);
    if (fd >= 0)
        unlink(path);
    return fd;
}

}  // namespace

int make_scratch_file(const char* name)
{
    int directory = open_directory_of(name);
    int fd = unnamed_file_in(directory);
    if (directory >= 0)
        close(directory);
    if (fd >= 0)
        return fd;
    directory = open_directory(AT_FDCWD, temporary_directory());
    fd = unnamed_file_in(directory);
    if (directory >= 0)
        close(directory);
    return fd >= 0 ? fd : unlinked_file_in(temporary_directory());
}

new_file_start make_new_file(const char* name, new_file& file)
{
    file.fd = -1;
    file.journalled = false;
    const located where = locate_new(name, file);
    if (where != located::missing) {
        finish(file);
        return where == located::taken ? new_file_start::taken : new_file_start::failed;
    }
    file.fd = make_unnamed(file);
    if (file.fd >= 0)
        return new_file_start::made;
    if (!unnamed_files_not_offered(errno)) {
        finish(file);
        return new_file_start::failed;
    }
    file.fd = retrying(openat, file.directory, file.target,
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, new_file_mode);
    const bool taken = file.fd < 0 && errno == EEXIST;
    if (file.fd < 0) {
        finish(file);
        return taken ? new_file_start::taken : new_file_start::failed;
    }
    // Locked from its first moment, so that a run that opens it waits until it is whole.
    lock_exclusive(file.fd);
    file.journalled = true;
    return new_file_start::made;
}

new_file_end name_new_file(new_file& file)
{
    if (!flush_to_device(file.fd)) {
        abandon_new_file(file);
        return new_file_end::failed;
    }
    if (!file.journalled && !link_unnamed(file)) {
        if (errno != EEXIST) {
            abandon_new_file(file);
            return new_file_end::failed;
        }
        finish(file);  // still unnamed: closing it drops it
        return new_file_end::taken;
    }
    // The name is on the storage device too, before the run reports the index made.
    const bool flushed = retrying(fsync, file.directory) == 0 || errno == EINVAL || errno == EBADF;
    if (!flushed) {
        abandon_new_file(file);
        return new_file_end::failed;
    }
    finish(file);
    return new_file_end::named;
}

void abandon_new_file(new_file& file)
{
    // The run made that name: it goes, while it still leads to the run's own file.
    if (file.journalled && file.fd >= 0 && name_leads_to_at(file.directory, file.target, file.fd, false))
        unlinkat(file.directory, file.target, 0);
    close_if_open(file.fd);
    file.journalled = false;
    finish(file);
}
