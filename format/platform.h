// SPDX-License-Identifier: MIT
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <span>

// What the tools need of the operating system. platform_posix.cpp and platform_win32.cpp
// answer it; CMake builds the one that fits. Files are C runtime descriptors on both, so
// the code above this header reads the same everywhere and never meets a system type.
//
// Every file is opened in binary mode: no byte of a text or a .tp file is translated.

// The arguments after the program's name, as the user typed them; none when the process
// was started without even a name, as POSIX allows. A file name among them is what the
// open functions below take and what messages show: on Windows it is UTF-8, so a name in
// any script is opened and shown as typed (a console shows standard error through the
// wide call, set up here).
std::span<const char* const> program_arguments(int argc, char** argv);

// Each returns a descriptor, or -1. None truncates: a file is compared and locked before
// anything of it changes.
int open_for_reading(const char* name);
int open_for_update(const char* name);  // the file must exist
int open_for_writing(const char* name);  // created when missing
bool empty_file(int fd);
bool close_file(int fd);

// The next bytes of a file read front to back, pipes included: the count moved, 0 at the
// end, -1 on failure. Interrupted calls are retried.
long read_next(int fd, std::span<unsigned char> block);

// Transfers at an absolute position: the count moved (fewer than asked only at the end
// of the file, for a read), or -1 on failure.
long read_at(int fd, unsigned char* bytes, std::size_t count, std::uint64_t position);
long write_at(int fd, const unsigned char* bytes, std::size_t count, std::uint64_t position);

enum class file_kind { regular, directory, other };

struct file_status {
    file_kind kind = file_kind::other;
    std::uint64_t size = 0;
    // Together they name the file: device and inode, or volume serial and file index.
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
};

bool status_of(int fd, file_status& status);

// Whole-file advisory locks that wait: an exclusive one to write, a shared one to read.
// They go with the descriptor's close. False when the file cannot be locked at all (a
// file system without locks); callers go on without.
bool lock_exclusive(int fd);
bool lock_shared(int fd);

// A hint that the file is read once, front to back; ignored where it means nothing.
void advise_sequential(int fd);

inline constexpr int standard_output_fd = 1;
inline constexpr int standard_error_fd = 2;

// The requests a user or the system makes to end a run (signals on POSIX; Ctrl-C,
// Ctrl-Break and a closed console on Windows) are caught into a flag instead of ending
// the process, so a run can finish the step under way first. A request the run was
// started to ignore stays ignored.
void hold_off_stop_requests();
const volatile std::sig_atomic_t& stop_request();

// Ends the process as the caught request would have ended it.
[[noreturn]] void end_by_stop_request();
