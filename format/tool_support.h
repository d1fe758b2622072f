// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <span>

// What the three programs do alike around their work: their command line, the files
// they must not write into, and the last word on their standard output. The arguments
// themselves come from program_arguments (platform.h).

enum class info_request { none, help, version };

// --help or --version as the only argument. Any other command line is the program's own,
// so a file named --help is reached as ./--help.
info_request requested_info(std::span<const char* const> arguments);

// The version of the tools, from the build.
const char* tools_version();

// A text for reading, or -1; a directory is refused, as it has no text to give even
// where it opens.
int open_text(const char* name);

// Only a regular file loses its content by being written over, and only there can two
// names be one file that the tools would destroy.
bool same_regular_file(int fd, int other_fd);
bool is_standard_output_or_error(int fd);

// Flushes `out` and tells whether every write to it reached its file: a line can go into
// the buffer while the flush behind it fails, so success is decided only here.
bool output_complete(std::FILE* out);
