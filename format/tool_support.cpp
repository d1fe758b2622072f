// SPDX-License-Identifier: MIT
#include "tool_support.h"

#include <cstring>

#include "platform.h"
#include "version.h"

// Recognises a lone --help or --version argument, opens input texts, and tells whether two
// descriptors lead to the same file on disk. The descriptor comparisons all pass through
// status_of, so one whose status cannot be had, or that is not a regular file, matches nothing. No
// state is kept between calls.
info_request requested_info(std::span<const char* const> arguments)
{
    if (arguments.size() != 1)
        return info_request::none;
    if (std::strcmp(arguments[0], "--help") == 0)
        return info_request::help;
    if (std::strcmp(arguments[0], "--version") == 0)
        return info_request::version;
    return info_request::none;
}

const char* tools_version()
{
    return tptools_version;
}

int open_text(const char* name)
{
    const int fd = open_for_reading(name);
    file_status status;
    // The kind is read only after status_of succeeds. A refused descriptor is closed here, so the
    // caller owns one only when the result is not negative.
    if (fd >= 0 && (!status_of(fd, status) || status.kind == file_kind::directory)) {
        close_file(fd);
        return -1;
    }
    return fd;
}

namespace {

bool regular_file_status(int fd, file_status& status)
{
    return status_of(fd, status) && status.kind == file_kind::regular;
}

bool is_regular_file(const file_status& file, int other_fd)
{
    // An index identifies a file only within its volume, so both must agree.
    file_status other;
    return regular_file_status(other_fd, other) && file.volume == other.volume && file.index == other.index;
}

}  // namespace

bool same_regular_file(int fd, int other_fd)
{
    file_status file;
    return regular_file_status(fd, file) && is_regular_file(file, other_fd);
}

bool is_standard_output_or_error(int fd)
{
    file_status file;
    return regular_file_status(fd, file)
        && (is_regular_file(file, standard_output_fd) || is_regular_file(file, standard_error_fd));
}

bool output_complete(std::FILE* out)
{
    return std::fflush(out) == 0 && std::ferror(out) == 0;
}
