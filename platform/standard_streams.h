// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>

// The run's standard streams, as each system hands them over. The run's arguments have
// their own header, program_arguments.h, though the same files answer both.

inline constexpr int standard_output_fd = 1;
inline constexpr int standard_error_fd = 2;

// Standard output or error that the run was started without is opened on the null
// device, for reading only: no file the run opens can take its place and be written as a
// stream, and a write to a closed stream still fails. A closed standard input stays
// closed: nothing reads it as such, so a file the run opens may take descriptor 0, and
// /dev/stdin names nothing.
void open_missing_standard_streams();

// The stream for the run's messages when standard error is not a regular file: stderr
// itself. On Windows a console shows a name in any script only through the wide call, so
// for a console the messages are kept in a temporary file, deleted on close, and written
// with WriteConsoleW when the run ends: the tools write a line or two there, each just
// before they end.
std::FILE* messages_to_standard_error();

// Standard error takes no message from here on: the null device takes its descriptor.
void discard_standard_error();

// From here on `stream` takes bytes as they are: on Windows the C runtime would turn each
// LF into CR LF. Called before anything is written to it; messages on other streams keep
// their line ends.
void write_bytes_unchanged(std::FILE* stream);
