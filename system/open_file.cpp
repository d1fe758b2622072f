// SPDX-License-Identifier: MIT
#include "open_file.h"

#include "file_messages.h"
#include "tool_support.h"

namespace {

// Opens text and .tp files, turning away one that is also standard output or standard error, and
// checks after locking that a name still leads to the opened file. Open failures and refusals are
// reported on the caller's stream.
constexpr const char* text_open_message = "input file open error: %s\n";
constexpr const char* text_stream_message = "input file is standard output or standard error: %s\n";
constexpr const char* tp_stream_message = ".tp file is standard output or standard error: %s\n";

}  // namespace

bool lock_for_use(const char* name, int fd, file_use use)
{
    if (use == file_use::read)
        lock_shared(fd);
    else
        lock_exclusive(fd);
    // The lock may have waited while another run put a new file under the name, so the name is
    // compared only now.
    file_status status;
    // A pipe or a device is not replaced by a build; only a regular file's name can move.
    if (!status_of(fd, status) || status.kind != file_kind::regular || name_leads_to(name, fd))
        return true;
    // On false the descriptor is closed already, and its lock went with it.
    close_file(fd);
    keep_messages_out_of(name);
    return false;
}

bool open_text(const char* name, int& fd, std::FILE* err)
{
    fd = open_for_reading(name);
    if (fd < 0) {
        std::fprintf(err, text_open_message, name);
        return false;
    }
    if (!is_standard_stream(fd))
        return true;
    std::fprintf(err, text_stream_message, name);
    close_file(fd);
    fd = -1;
    return false;
}

int open_tp_file(const char* name, file_use use, int refusal_status, int& fd, std::FILE* err)
{
    int status = 0;
    const auto check = [&](int opened) {
        if (!is_standard_stream(opened))
            return 0;
        std::fprintf(err, tp_stream_message, name);
        return refusal_status;
    };
    const open_end end = open_checked(name, use, check, fd, status);
    // A refused file has had its message from check; a second one would misreport it as an open
    // error.
    if (end == open_end::opened || end == open_end::refused)
        return status;
    std::fprintf(err, tp_open_message, name);
    return status_tp_open;
}
