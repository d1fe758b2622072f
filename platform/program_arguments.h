// SPDX-License-Identifier: MIT
#pragma once

#include <span>

// The run's arguments, as each system hands them over. Each system's answer lives in its
// standard_streams_posix.cpp or standard_streams_win32.cpp, beside the standard streams':
// on Windows both come from the process's start as the wide calls give it (the command
// line and the console), with the same conversions to UTF-8, and no file of its own would
// hold anything else.

// The arguments after the program's name, as the user typed them; none when the process
// was started without even a name, as POSIX allows. A file name among them is what the
// open functions of files.h take and what messages show: on Windows it is UTF-8, so a
// name in any script is opened and shown as typed (see messages_to_standard_error). A name
// that has no exact UTF-8 form (a lone UTF-16 surrogate) is kept so that it opens nothing.
std::span<const char* const> program_arguments(int argc, char** argv);
