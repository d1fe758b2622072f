// SPDX-License-Identifier: MIT
#include "open_file.h"

#include "file_messages.h"
#include "standard_streams.h"
#include "tool_support.h"

namespace {

// Opens the text and .tp files that a run names, and turns each refusal into a message and a
// closed descriptor. A text is opened, then checked for its kind and for being a standard stream,
// with no lock taken. A .tp file goes through open_checked, which runs the same two sorts of
// check, then lock_for_use, and starts again from the name when that returns false. A refusal is
// noted before report_open_error runs, since that prints the last reason noted.
constexpr const char* text_open_message = "input file open error: %s\n";
constexpr const char* text_not_regular_message = "input file is not a regular file: %s\n";
constexpr const char* text_stream_message = "input file is standard output or standard error: %s\n";
constexpr const char* tp_stream_message = ".tp file is standard output or standard error: %s\n";

// The kinds of file each source takes; the message for the others.
bool takes_kind(text_source source, file_kind kind)
{
    if (source == text_source::stream)
        return true;
    return kind == file_kind::regular || (source == text_source::file_or_pipe && kind == file_kind::pipe);
}

const char* kind_refusal_message(text_source source)
{
    return source == text_source::file ? text_not_regular_message : text_open_message;
}

// A file of the wrong kind is refused as not a regular file, and so is one whose status
// the system does not give (a console on Windows): a device.
bool is_tp_file_kind(int fd, file_use use)
{
    file_status status;
    if (status_of(fd, status)
        && (status.kind == file_kind::regular || (use == file_use::read && status.kind == file_kind::pipe)))
        return true;
    note_refusal(refusal::not_regular_file);
    return false;
}

// Returns false in every case, so that open_text can return its result directly.
bool refuse_text(const char* message, const char* name, int& fd, std::FILE* err)
{
    // Compares pointers, not characters: callers must pass the constants above, or the reason line
    // is left out. A FIFO given as file_or_pipe gets two lines, one given as file gets one.
    if (message == text_open_message)
        report_open_error(err, message, name);
    else
        std::fprintf(err, message, name);
    close_file(fd);
    fd = -1;
    return false;
}

}  // namespace

void report_open_error(std::FILE* err, const char* message, const char* name)
{
    std::fprintf(err, message, name);
    std::fprintf(err, "%s: %s\n", name, last_open_reason());
}

bool lock_for_use(const char* name, int fd, file_use use)
{
    if (use == file_use::read)
        lock_shared(fd);
    else
        lock_exclusive(fd);
    // Looked at only once the lock is held, since the name can move to another file during the
    // wait.
    file_status status;
    // A pipe or a device is not replaced by a build; only a regular file's name can move.
    if (!status_of(fd, status) || status.kind != file_kind::regular || name_leads_to(name, fd))
        return true;
    // The caller's own copy of the descriptor is stale from here on; open_checked overwrites it on
    // its next turn.
    close_file(fd);
    keep_messages_out_of(name);
    return false;
}

bool open_text(const char* name, text_source source, int& fd, std::FILE* err)
{
    fd = open_for_reading(
        name, source == text_source::stream ? read_opening::waiting_for_a_writer : read_opening::at_once);
    if (fd < 0) {
        report_open_error(err, text_open_message, name);
        return false;
    }
    file_status status;
    if (!status_of(fd, status) || !takes_kind(source, status.kind)) {
        note_refusal(refusal::not_regular_file);  // as is_tp_file_kind
        return refuse_text(kind_refusal_message(source), name, fd, err);
    }
    if (is_standard_stream(fd))
        return refuse_text(text_stream_message, name, fd, err);
    return true;
}

int open_tp_file(const char* name, file_use use, const tp_open_statuses& statuses, int& fd, std::FILE* err)
{
    int status = 0;
    // May run more than once, on each file the name leads to in turn. Both statuses must be
    // non-zero, as open_checked takes 0 for acceptance.
    const auto check = [&](int opened) {
        if (!is_tp_file_kind(opened, use)) {
            report_open_error(err, tp_open_message, name);
            return statuses.cannot_open;
        }
        if (!is_standard_stream(opened))
            return 0;
        std::fprintf(err, tp_stream_message, name);
        return statuses.standard_stream;
    };
    const open_end end = open_checked(name, use, check, fd, status);
    // When refused, the check has already written its message; a second one here would repeat it.
    if (end == open_end::opened || end == open_end::refused)
        return status;
    report_open_error(err, tp_open_message, name);
    return statuses.cannot_open;
}

bool refuse_standard_output_name(const char* name, named_file kind, std::FILE* err)
{
    file_status output;
    // A terminal or a pipe as output gives false, whatever the name.
    if (!status_of(standard_output_fd, output) || output.kind != file_kind::regular
        || !name_leads_to(name, standard_output_fd))
        return false;
    std::fprintf(err, kind == named_file::text ? text_stream_message : tp_stream_message, name);
    return true;
}
