// SPDX-License-Identifier: MIT
#include "standard_streams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "program_arguments.h"

namespace {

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

// No stream translates bytes here.
void write_bytes_unchanged(std::FILE* /*stream*/)
{
}
