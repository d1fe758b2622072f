// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <optional>
#include <span>

#include "command_line.h"

// What the programs do alike around their work: their command line, the files they must
// not write into, and the last word on their standard output. The arguments themselves
// come from program_arguments (program_arguments.h).

enum class info_request { none, help, version };

// --help or --version as the only argument. Any other command line is the program's own,
// so a file named --help is reached as ./--help.
info_request requested_info(std::span<const char* const> arguments);

// What `--` does for a tool that takes several file names.
inline constexpr const char* file_names_end = "the end of the options: the file names may begin with -";

// What a tool says of itself, and the statuses of a run it cannot begin.
struct tool_info {
    const char* program;  // "tpbuild"
    const char* usage;  // the usage line, with its line end or without
    const char* about;  // what the tool does, then the line that heads its options
    std::span<const option_form> options;
    const char* end_of_options;  // what `--` does for the names
    int usage_status;
    int output_status;  // for a report that cannot reach standard output
};

// What --help prints: the usage line, `about`, a line for each option of `options` (its
// names and value, then what it does), then `--`, --help and --version.
void print_help(const tool_info& info, std::FILE* out);

// What --help and --version print: the help, or the program's name with the version of
// the tools. Returns standard_output_status.
int print_info(info_request request, const tool_info& info, std::FILE* out, std::FILE* err);

// The start every tool makes: --help or --version answered alone, or the command line
// read by `read` (command_fault read(arguments)) and its first mistake reported before
// the usage line. Nothing to go on with the command; else the status to end with.
template <typename command_reader>
std::optional<int> begin_run(std::span<const char* const> arguments, const tool_info& info,
                             command_reader&& read, std::FILE* out, std::FILE* err)
{
    const info_request request = requested_info(arguments);
    if (request != info_request::none)
        return print_info(request, info, out, err);
    const command_fault fault = read(arguments);
    if (fault.kind == command_fault_kind::none)
        return std::nullopt;
    report_command_fault(fault, info.usage, err);
    return info.usage_status;
}

// The same for a tool whose command line is read by its form alone, into `command`.
inline std::optional<int> begin_run(std::span<const char* const> arguments, const tool_info& info,
                                    const command_form& form, command_line& command, std::FILE* out,
                                    std::FILE* err)
{
    const auto read
        = [&](std::span<const char* const> words) { return read_command_line(words, form, command); };
    return begin_run(arguments, info, read, out, err);
}

// Whether every write to `out` reached its file: a line can go into the buffer while the
// flush behind it fails, so success is decided only here. 0, or `failure_status` with
// its message. A reader that went away ends a run that holds off stop requests by that
// request instead, as it would have a moment earlier.
int standard_output_status(std::FILE* out, std::FILE* err, int failure_status);

// Where the run's messages go, decided once for the run and kept away from the files it
// names: standard error, silenced when it is a regular file that one of `names` (the
// command line) leads to. A message there would land in the user's text or index, so
// standard error then takes none, whatever the run meets, and the run ends with the status
// it would have had. Returns stderr, or on Windows the stream kept for a console
// (messages_to_standard_error).
std::FILE* messages_away_from(std::span<const char* const> names);

// The same decision for a name that a build moved to another file while the run waited
// for it (see open_checked): standard error takes no message when it is that file.
void keep_messages_out_of(const char* name);

// Only a regular file loses its content by being written over, and only there can two
// names be one file that the tools would destroy. A file whose identity cannot be read
// may be the other one.
bool may_be_same_file(int fd, int other_fd);

// Whether the file is one the run's standard output or standard error writes into (also
// when it was standard error before messages_away_from silenced it): a regular file, or one
// whose identity cannot be read, which may be either.
bool is_standard_stream(int fd);
