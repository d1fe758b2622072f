// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

#include "test_support.h"

// Gives the tests files without lasting names, reads descriptors to their end and sets the time
// zone, on a POSIX host. memory_file rewinds what it wrote, so its reader starts at the first
// byte. descriptor_bytes rewinds too, then leaves the reading to bytes_to_end, which starts
// wherever the descriptor stands.
int memory_file(const std::string& bytes)
{
    const int fd = memfd_create("tptest", MFD_CLOEXEC);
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

std::string descriptor_bytes(int fd)
{
    if (lseek(fd, 0, SEEK_SET) != 0)
        throw std::runtime_error("lseek failed");
    return bytes_to_end(fd);
}

std::string bytes_to_end(int fd)
{
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        // A signal that interrupts the read is not the end of the data, so the read is tried
        // again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return bytes;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

void close_descriptor(int fd)
{
    close(fd);
}

void set_time_zone(const char* zone)
{
    setenv("TZ", zone, 1);
}
