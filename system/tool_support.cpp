// SPDX-License-Identifier: MIT
#include "tool_support.h"

#include <cstring>

#include "platform.h"
#include "version.h"

namespace {

// Support shared by command-line tools: it answers a lone --help or --version, and detects when a
// file a tool works on is also where its standard output or standard error goes. Files are
// compared by the volume and index that status_of reports. standard_stream_of turns that
// comparison into a verdict, which decides both whether a file is refused and whether the refusal
// can be printed. lock_current_file is separate: it ties a lock to the file a name leads to now.
constexpr const char* standard_output_message = "write error on standard output\n";

bool same_identity(const file_status& file, const file_status& other)
{
    return file.volume == other.volume && file.index == other.index;
}

// True when the stream's file is `file`, or when it is a regular file and that cannot be
// ruled out. A stream that tells nothing of itself (Wine's, for some redirections) is
// taken for what it usually is then, a terminal or a pipe.
bool stream_may_be(const file_status* file, int stream_fd)
{
    file_status stream;
    if (!status_of(stream_fd, stream))
        return false;
    if (stream.kind != file_kind::regular)
        return false;
    return file == nullptr || same_identity(*file, stream);
}

}  // namespace

info_request requested_info(std::span<const char* const> arguments)
{
    // Only a lone argument counts: `--help x` gives none and is left to the tool's own parsing.
    if (arguments.size() != 1)
        return info_request::none;
    if (std::strcmp(arguments[0], "--help") == 0)
        return info_request::help;
    if (std::strcmp(arguments[0], "--version") == 0)
        return info_request::version;
    return info_request::none;
}

int print_info(info_request request, const char* usage, const char* about, const char* program,
               std::FILE* out, std::FILE* err, int failure_status)
{
    if (request == info_request::help) {
        const std::size_t length = std::strlen(usage);
        // The length test comes first because an empty usage text has no last character to read.
        const bool ends_line = length > 0 && usage[length - 1] == '\n';
        std::fprintf(out, "%s%s%s", usage, ends_line ? "" : "\n", about);
    } else {
        std::fprintf(out, "%s (tptools) %s\n", program, tptools_version);
    }
    return standard_output_status(out, err, failure_status);
}

int standard_output_status(std::FILE* out, std::FILE* err, int failure_status)
{
    // The flush brings out errors of text still buffered; ferror also catches an earlier failed
    // write, which a later successful flush would not show.
    if (std::fflush(out) == 0 && std::ferror(out) == 0)
        return 0;
    if (stop_request() != 0)
        end_by_stop_request();
    std::fputs(standard_output_message, err);
    return failure_status;
}

int open_readable_file(const char* name)
{
    const int fd = open_for_reading(name);
    file_status status;
    // POSIX lets a directory be opened for reading, so the kind is checked on the open descriptor.
    if (fd >= 0 && (!status_of(fd, status) || status.kind == file_kind::directory)) {
        close_file(fd);
        return -1;
    }
    return fd;
}

bool may_be_same_file(int fd, int other_fd)
{
    file_status file;
    file_status other;
    if (!status_of(fd, file) || !status_of(other_fd, other))
        return true;
    // Two descriptors on one terminal or pipe give false: only regular files count as the same.
    return file.kind == file_kind::regular && other.kind == file_kind::regular && same_identity(file, other);
}

std::FILE* message_stream(std::span<const char* const> arguments)
{
    file_status error;
    if (!status_of(standard_error_fd, error) || error.kind != file_kind::regular)
        return messages_to_standard_error();
    for (const char* const name : arguments) {
        // Messages would land in a file named on the command line, so they are discarded.
        if (name_leads_to(name, standard_error_fd))
            return open_discarding_stream();
    }
    return stderr;
}

standard_stream standard_stream_of(int fd)
{
    file_status file;
    const bool known = status_of(fd, file);
    if (known && file.kind != file_kind::regular)
        return standard_stream::none;
    const file_status* const identity = known ? &file : nullptr;
    // Standard error is tested first: when both streams go to this file, the answer is error,
    // which keeps report_refusal from writing into it.
    if (stream_may_be(identity, standard_error_fd))
        return standard_stream::error;
    if (!known || stream_may_be(identity, standard_output_fd))
        return standard_stream::output;
    return standard_stream::none;
}

void report_refusal(standard_stream stream, const char* message, const char* name, std::FILE* err)
{
    if (stream != standard_stream::error)
        std::fprintf(err, message, name);
}

bool refused_as_standard_stream(int fd, const char* message, const char* name, std::FILE* err)
{
    const standard_stream stream = standard_stream_of(fd);
    if (stream != standard_stream::none)
        report_refusal(stream, message, name, err);
    return stream != standard_stream::none;
}

// Takes over `fd`: the descriptor returned may be another one, and on -1 the old one is already
// closed.
int lock_current_file(const char* name, int fd, lock_kind kind, int (*open_again)(const char*),
                      bool& followed)
{
    followed = false;
    for (;;) {
        if (kind == lock_kind::exclusive)
            lock_exclusive(fd);
        else
            lock_shared(fd);
        // Checked only after locking, since the name may have moved to a new file during the wait.
        file_status status;
        // A pipe or a device is not replaced by a build; only a regular file's name can move.
        if (!status_of(fd, status) || status.kind != file_kind::regular || name_leads_to(name, fd))
            return fd;
        close_file(fd);
        followed = true;
        fd = open_again(name);
        if (fd < 0)
            return -1;
    }
}
