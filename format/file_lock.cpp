// SPDX-License-Identifier: MIT
#include "file_lock.h"

#include <cerrno>
#include <sys/file.h>

// Blocks until flock grants the lock, restarting after signals; other errors return false.
bool lock_whole_file(int fd)
{
    int locked = flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR)
        locked = flock(fd, LOCK_EX);
    return locked == 0;
}
