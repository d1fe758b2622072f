// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <span>

// What the programs do alike around their work: their command line, the files they must
// not write into, and the last word on their standard output. The arguments themselves
// come from program_arguments (platform.h).

enum class info_request { none, help, version };

// --help or --version as the only argument. Any other command line is the program's own,
// so a file named --help is reached as ./--help.
info_request requested_info(std::span<const char* const> arguments);

// What --help and --version print: the usage line and what the program does, or its name
// with the version of the tools. Returns standard_output_status.
int print_info(info_request request, const char* usage, const char* about, const char* program,
               std::FILE* out, std::FILE* err, int failure_status);

// Whether every write to `out` reached its file: a line can go into the buffer while the
// flush behind it fails, so success is decided only here. 0, or `failure_status` with
// its message. A reader that went away ends a run that holds off stop requests by that
// request instead, as it would have a moment earlier.
int standard_output_status(std::FILE* out, std::FILE* err, int failure_status);

// Where the run's messages go: standard error, unless it is a regular file that the
// command line names. A message there would land in the user's text or index, so the run
// then writes none, whatever it meets, and ends with the status it would have had.
std::FILE* message_stream(std::span<const char* const> arguments);

// A file to read, or -1; a directory is refused, as it has no bytes to give even where
// it opens.
int open_readable_file(const char* name);

// Only a regular file loses its content by being written over, and only there can two
// names be one file that the tools would destroy. A file whose identity cannot be read
// may be the other one.
bool may_be_same_file(int fd, int other_fd);

// Which standard stream a file is, if any. A message about a file that is standard error
// would land in that file: it is not written.
enum class standard_stream { none, output, error };
standard_stream standard_stream_of(int fd);

// Writes `message` about `name` unless the file is standard error.
void report_refusal(standard_stream stream, const char* message, const char* name, std::FILE* err);

// True when the file is a standard stream, with `message` reported as report_refusal does.
bool refused_as_standard_stream(int fd, const char* message, const char* name, std::FILE* err);

// Locks an open file and makes sure its name still leads to it: a build that replaced the
// file meanwhile left the old one behind, so the new one is opened and locked instead.
// Returns the descriptor to work on (`fd` or its successor), or -1 when the name leads
// nowhere now; `fd` is closed whenever another is returned. `followed` tells that the
// file is another than the one opened: the checks made on that one must be made again.
enum class lock_kind { shared, exclusive };
int lock_current_file(const char* name, int fd, lock_kind kind, int (*open_again)(const char*),
                      bool& followed);
