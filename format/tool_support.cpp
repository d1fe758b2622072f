// SPDX-License-Identifier: MIT
#include "tool_support.h"

#include <cstring>

#include "platform.h"
#include "version.h"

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
    if (fd >= 0 && (!status_of(fd, status) || status.kind == file_kind::directory)) {
        close_file(fd);
        return -1;
    }
    return fd;
}

bool same_regular_file(int fd, int other_fd)
{
    file_status file;
    file_status other;
    return status_of(fd, file) && status_of(other_fd, other) && file.kind == file_kind::regular
        && other.kind == file_kind::regular && file.volume == other.volume && file.index == other.index;
}

bool is_standard_output_or_error(int fd)
{
    return same_regular_file(fd, standard_output_fd) || same_regular_file(fd, standard_error_fd);
}

bool output_complete(std::FILE* out)
{
    return std::fflush(out) == 0 && std::ferror(out) == 0;
}
