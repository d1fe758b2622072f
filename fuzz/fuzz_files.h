// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

// An in-memory file holding the fuzzer's bytes, positioned at 0, for the routines that
// read descriptors. A setup that fails is a fault of the harness: it aborts.
inline int file_holding(const std::uint8_t* bytes, std::size_t size)
{
    const int fd = memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0 || write(fd, bytes, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    return fd;
}
