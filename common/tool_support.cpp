// SPDX-License-Identifier: MIT
#include "tool_support.h"

#include <cstring>

#include "files.h"
#include "standard_streams.h"
#include "stop_requests.h"
#include "version.h"

namespace {

// Answers --help and --version, decides whether a run's output arrived, and keeps messages out of
// the files the run names. Both answers end in standard_output_status, so a lost write fails even
// a --help. keep_messages_out_of sets silenced_error and error_silenced at most once;
// is_standard_stream reads them to recognise that file after standard error was turned away from
// it.
constexpr const char* standard_output_message = "write error on standard output\n";

// Standard error's file once it takes no message: still a standard stream of the run.
file_status silenced_error;
bool error_silenced = false;

// True when the stream's file is `file`. A stream that tells nothing of itself (Wine's,
// for some redirections) is taken for what it usually is then, a terminal or a pipe.
bool stream_is(const file_status& file, int stream_fd)
{
    file_status stream;
    return status_of(stream_fd, stream) && stream.kind == file_kind::regular && same_file(file, stream);
}

}  // namespace

info_request requested_info(std::span<const char* const> arguments)
{
    // With a second argument, as in "--help a.txt", this gives none and the program's own reader
    // judges the line.
    if (arguments.size() != 1)
        return info_request::none;
    if (std::strcmp(arguments[0], "--help") == 0)
        return info_request::help;
    if (std::strcmp(arguments[0], "--version") == 0)
        return info_request::version;
    return info_request::none;
}

namespace {

// The column where what an option does begins; a longer name goes on a line of its own.
constexpr int help_column = 15;

// "  <label>" then `help`, its lines after the first indented to the column.
void print_help_line(const char* label, const char* help, std::FILE* out)
{
    constexpr int label_width = help_column - 2;
    // Strictly less, so a space always parts label and help: 12 characters are padded to 13, while
    // a label of 13 gets its own line.
    if (static_cast<int>(std::strlen(label)) < label_width)
        std::fprintf(out, "  %-*s", label_width, label);
    else
        std::fprintf(out, "  %s\n%*s", label, help_column, "");
    for (const char* line = help;;) {
        const char* const end = std::strchr(line, '\n');
        if (end == nullptr) {
            std::fprintf(out, "%s\n", line);
            return;
        }
        // The empty string padded to the column indents the line that follows, so the next turn
        // prints its text alone.
        std::fprintf(out, "%.*s\n%*s", static_cast<int>(end - line), line, help_column, "");
        line = end + 1;
    }
}

void print_option(const option_form& option, std::FILE* out)
{
    char label[64];
    // A label over 63 characters is cut short, not written past the array.
    std::snprintf(label, sizeof label, "%s%s%s%s%s", option.name, option.short_name != nullptr ? ", " : "",
                  option.short_name != nullptr ? option.short_name : "",
                  option.placeholder != nullptr ? " " : "",
                  option.placeholder != nullptr ? option.placeholder : "");
    print_help_line(label, option.help, out);
}

}  // namespace

void print_help(const tool_info& info, std::FILE* out)
{
    const std::size_t length = std::strlen(info.usage);
    // The length is tested first, as an empty usage has no last character to look at.
    const bool ends_line = length > 0 && info.usage[length - 1] == '\n';
    std::fprintf(out, "%s%s%s", info.usage, ends_line ? "" : "\n", info.about);
    for (const option_form& option : info.options)
        print_option(option, out);
    print_help_line("--", info.end_of_options, out);
    print_help_line("--help", "this text, as the only argument", out);
    print_help_line("--version", "the version, as the only argument", out);
}

int print_info(info_request request, const tool_info& info, std::FILE* out, std::FILE* err)
{
    if (request == info_request::help)
        print_help(info, out);
    else
        std::fprintf(out, "%s (tptools) %s\n", info.program, tptools_version);
    return standard_output_status(out, err, info.output_status);
}

int standard_output_status(std::FILE* out, std::FILE* err, int failure_status)
{
    // The flush alone is not enough: an earlier write may have failed and left only the error
    // flag, with nothing more to flush.
    if (std::fflush(out) == 0 && std::ferror(out) == 0)
        return 0;
    if (stop_caught(stop_request()))
        end_by_stop_request();
    std::fputs(standard_output_message, err);
    return failure_status;
}

bool may_be_same_file(int fd, int other_fd)
{
    file_status file;
    file_status other;
    if (!status_of(fd, file) || !status_of(other_fd, other))
        return true;
    return file.kind == file_kind::regular && other.kind == file_kind::regular && same_file(file, other);
}

std::FILE* messages_away_from(std::span<const char* const> names)
{
    for (const char* const name : names)
        keep_messages_out_of(name);
    return messages_to_standard_error();
}

void keep_messages_out_of(const char* name)
{
    file_status error;
    // The cheap tests come first, and once silenced the function returns at once, so
    // silenced_error keeps the first file found.
    if (error_silenced || !status_of(standard_error_fd, error) || error.kind != file_kind::regular
        || !name_leads_to(name, standard_error_fd))
        return;
    // Noted before the discard, while `error` still describes the file that standard error wrote
    // into.
    silenced_error = error;
    error_silenced = true;
    std::fflush(stderr);
    discard_standard_error();
}

bool is_standard_stream(int fd)
{
    file_status file;
    if (!status_of(fd, file))
        return true;
    // A terminal, pipe or device loses nothing by being written to, so it is not counted even when
    // it is the run's own stream.
    if (file.kind != file_kind::regular)
        return false;
    // The flag guards the comparison, since silenced_error describes no file until it is set.
    return (error_silenced && same_file(file, silenced_error)) || stream_is(file, standard_error_fd)
        || stream_is(file, standard_output_fd);
}
