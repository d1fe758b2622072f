// SPDX-License-Identifier: MIT
#include "file_identity.h"

#include <cerrno>
#include <cstring>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "replacement.h"

namespace {

// The four parts of the replacement's scratch room: the attribute names of each file, a
// value of each.
struct attribute_rooms {
    unsigned char* old_names;
    unsigned char* new_names;
    unsigned char* old_value;
    unsigned char* new_value;
};

attribute_rooms rooms_in(unsigned char* scratch)
{
    return {scratch, scratch + attribute_room, scratch + 2 * attribute_room, scratch + 3 * attribute_room};
}

// Extended attributes: the names, each ended by a NUL; a file system without them has none.
long attribute_names(int fd, unsigned char* list)
{
    const ssize_t length = flistxattr(fd, reinterpret_cast<char*>(list), attribute_room);
    return length >= 0 ? static_cast<long>(length) : errno == ENOTSUP ? 0 : -1;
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

bool lists_name(const unsigned char* list, long length, const char* name)
{
    return !each_name(list, length, [name](const char* listed) { return std::strcmp(listed, name) != 0; });
}

// Whether the new file holds `name` with the old file's value; the old value is left in
// `rooms.old_value`, its length in `length`.
bool same_attribute(const attribute_rooms& rooms, int existing_fd, int new_fd, const char* name,
                    ssize_t& length)
{
    length = fgetxattr(existing_fd, name, rooms.old_value, attribute_room);
    const ssize_t new_length = fgetxattr(new_fd, name, rooms.new_value, attribute_room);
    return length >= 0 && new_length == length
        && std::memcmp(rooms.old_value, rooms.new_value, static_cast<std::size_t>(length)) == 0;
}

// Makes the new file's extended attributes the old file's: the ACL among them
// (system.posix_acl_access), which also sets the group bits the mode shows.
bool copy_attributes(const attribute_rooms& rooms, int existing_fd, int new_fd, long old_length)
{
    const long new_length = attribute_names(new_fd, rooms.new_names);
    const bool extras_removed
        = new_length >= 0 && each_name(rooms.new_names, new_length, [&](const char* name) {
              return lists_name(rooms.old_names, old_length, name) || fremovexattr(new_fd, name) == 0;
          });
    if (!extras_removed)
        return false;
    return each_name(rooms.old_names, old_length, [&](const char* name) {
        ssize_t length = 0;
        return same_attribute(rooms, existing_fd, new_fd, name, length)
            || (length >= 0
                && fsetxattr(new_fd, name, rooms.old_value, static_cast<std::size_t>(length), 0) == 0);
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
bool has_identity_of(const attribute_rooms& rooms, int existing_fd, int new_fd, long old_length)
{
    struct stat old_file { };
    struct stat new_file { };
    if (fstat(existing_fd, &old_file) != 0 || fstat(new_fd, &new_file) != 0
        || old_file.st_uid != new_file.st_uid || old_file.st_gid != new_file.st_gid
        || old_file.st_mode != new_file.st_mode || !same_flags(existing_fd, new_fd))
        return false;
    const long new_length = attribute_names(new_fd, rooms.new_names);
    if (new_length != old_length)
        return false;
    return each_name(rooms.new_names, new_length,
                     [&](const char* name) { return lists_name(rooms.old_names, old_length, name); })
        && each_name(rooms.old_names, old_length, [&](const char* name) {
               ssize_t length = 0;
               return same_attribute(rooms, existing_fd, new_fd, name, length);
           });
}

}  // namespace

bool prepare_identity(int existing_fd, int new_fd)
{
    struct stat old_file { };
    struct stat new_file { };
    if (fstat(existing_fd, &old_file) != 0 || fstat(new_fd, &new_file) != 0
        || old_file.st_dev != new_file.st_dev)
        return false;
    if ((new_file.st_uid != old_file.st_uid || new_file.st_gid != old_file.st_gid)
        && fchown(new_fd, old_file.st_uid, old_file.st_gid) != 0)
        return false;
    return copy_flags(existing_fd, new_fd);
}

bool give_identity(int existing_fd, int new_fd, unsigned char* scratch)
{
    const attribute_rooms rooms = rooms_in(scratch);
    struct stat old_file { };
    if (fstat(existing_fd, &old_file) != 0)
        return false;
    const long old_length = attribute_names(existing_fd, rooms.old_names);
    return old_length >= 0 && fchmod(new_fd, old_file.st_mode & 07777) == 0
        && copy_attributes(rooms, existing_fd, new_fd, old_length)
        && has_identity_of(rooms, existing_fd, new_fd, old_length);
}
