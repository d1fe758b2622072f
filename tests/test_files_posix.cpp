// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

#include "test_support.h"

// Makes unnamed scratch files that vanish once their last descriptor closes, and wraps the POSIX
// calls tests need around them.
int memory_file(const std::string& bytes)
{
    const int fd = memfd_create("tptest", MFD_CLOEXEC);
    // Writing leaves the offset at the end, so without the seek a reader would meet end of file at
    // once.
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())
        || lseek(fd, 0, SEEK_SET) != 0)
        throw std::runtime_error("memfd failed");
    return fd;
}

std::FILE* scratch_stream()
{
    std::FILE* const stream = std::tmpfile();
    if (stream == nullptr)
        throw std::runtime_error("tmpfile failed");
    return stream;
}

long read_chunk(int fd, char* chunk, std::size_t size)
{
    for (;;) {
        const ssize_t got = read(fd, chunk, size);
        // Only an interrupted read is retried; end of file returns 0, other errors -1.
        if (got >= 0 || errno != EINTR)
            return static_cast<long>(got);
    }
}

bool rewind_descriptor(int fd)
{
    return lseek(fd, 0, SEEK_SET) == 0;
}

void close_descriptor(int fd)
{
    close(fd);
}

void set_time_zone(const char* zone)
{
    // The 1 replaces a TZ already set.
    setenv("TZ", zone, 1);
}
