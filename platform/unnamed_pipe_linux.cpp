// SPDX-License-Identifier: MIT
#include "unnamed_pipe.h"

#include <linux/magic.h>
#include <sys/vfs.h>

// An unnamed pipe lives on the kernel's pipe file system, a FIFO on the file system of
// the directory that names it.
bool is_unnamed_pipe(int fd)
{
    struct statfs holding { };
    return fstatfs(fd, &holding) == 0 && holding.f_type == PIPEFS_MAGIC;
}
