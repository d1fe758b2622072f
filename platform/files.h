// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "error_reason.h"

// The files the tools name, opened, read, written, compared and locked. Files are C
// runtime descriptors on every system, so the code above this header reads the same
// everywhere and never meets a system type. files_posix.cpp and files_win32.cpp answer it.
//
// Every file is opened in binary mode: no byte of a text or a .tp file is translated.

// How a file to read is opened.
enum class read_opening {
    // Never waits: a FIFO opens without a writer, a device without its line. The caller
    // judges by its kind (status_of) whether it reads what it opened.
    at_once,
    // As the system opens it: a FIFO waits for a process to open it for writing.
    waiting_for_a_writer,
};

// Each returns a descriptor, or -1. None truncates: a file is compared and locked before
// anything of it changes.
// A file to read; a directory is refused, as it has no bytes to give even where it opens.
int open_for_reading(const char* name, read_opening opening);
// The file must exist. Opened at once, as a file to read: the caller judges its kind.
int open_for_update(const char* name);
// A FIFO that no process reads is not waited for: it fails to open, as a file that cannot
// take the index.
int open_existing_for_writing(const char* name, bool& missing);  // missing: nothing has that name
// A new file made by `name` for writing, only where nothing has the name: a symbolic link
// there is not followed. -1 with `taken` when a file that the name leads to has it now
// (made meanwhile by another); -1 without it for a name that cannot be made or that leads
// nowhere (a link to nothing).
int create_exclusively(const char* name, bool& taken);
// Cuts a regular file to `size` bytes (or lengthens it with zeros).
bool truncate_to(int fd, std::uint64_t size);
bool close_file(int fd);

// The next bytes of a file read front to back, pipes included: the count moved, 0 at the
// end, -1 on failure. A read a signal interrupts (POSIX) is made again, unless a stop
// request came: a read waiting on a pipe gives way to it.
long read_next(int fd, std::span<unsigned char> block);

// Transfers at an absolute position: the count moved (fewer than asked only at the end
// of the file, for a read), or -1 on failure. Neither moves the position read_next reads
// from, on any system.
long read_at(int fd, unsigned char* bytes, std::size_t count, std::uint64_t position);
long write_at(int fd, const unsigned char* bytes, std::size_t count, std::uint64_t position);

// The first bytes of a file not read yet, read as read_at reads them, so that read_next
// still begins at its start: the count read (fewer only at the end of the file), or -1 on
// failure.
long read_first_bytes(int fd, std::span<unsigned char> bytes);

// Puts the position read_next reads from back at the file's start, for a file read front
// to back once already and then again.
bool rewind_file(int fd);

// Waits until what was written to the file is on its storage device. True, too, for a
// file that has no such device (a pipe, the null device).
bool flush_to_device(int fd);

// `pipe`: a pipe that no name in a file system leads to (a shell's `|` or `<(...)`, reached
// as /dev/stdin or /dev/fd/N), which its pipeline writes. A FIFO, a device or a socket is
// `other`, and so is every pipe where the system does not tell the two apart (a POSIX
// system other than Linux; Windows, where a pipe opened by its name is a named pipe).
enum class file_kind { regular, directory, pipe, other };

struct file_status {
    file_kind kind = file_kind::other;
    std::uint64_t size = 0;
    // Together they name the file: the device and the inode number, or the volume serial
    // number and the file index.
    std::uint64_t volume = 0;
    std::uint64_t file_number = 0;
    // When the content last changed, and when the file last changed in any way (its
    // content, or its times put back as a copy that keeps them does), in the system's own
    // units: only compared.
    std::int64_t modified = 0;
    std::int64_t changed = 0;
};

bool status_of(int fd, file_status& status);

// `fd` as it is, with the system's reason noted when it is -1 (error_reason.h): what each
// opening here returns through, right after its call.
inline int noting_failure(int fd)
{
    if (fd < 0)
        note_failed_open();
    return fd;
}

// `fd` as it is (-1 included), or -1 once it is closed, for a directory or a file whose
// status cannot be read (a console on Windows: a device, not a regular file): what
// open_for_reading gives on every system, with the reason noted (error_reason.h).
inline int unless_directory(int fd)
{
    file_status status;
    if (fd < 0)
        return fd;
    if (!status_of(fd, status))
        note_refusal(refusal::not_regular_file);
    else if (status.kind == file_kind::directory)
        note_refusal(refusal::directory);
    else
        return fd;
    close_file(fd);
    return -1;
}

// Whether the system takes `name` for a device though it reads as a file's name, the null
// device aside: on Windows, the reserved names (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
// LPT9...) in any directory and with any extension (`aux.tp`, `sub\con.txt`), where the
// system has them, but `NUL` itself, which stays the null device as /dev/null is on POSIX.
// Never on POSIX, where a device has a name of its own.
bool is_reserved_device_name(const char* name);

// Whether two statuses were read from one file.
inline bool same_file(const file_status& one, const file_status& other)
{
    return one.volume == other.volume && one.file_number == other.file_number;
}

// Whether `name` leads to the file open as `fd` now: false once another file has been
// put in its place (or the name removed) since it was opened.
bool name_leads_to(const char* name, int fd);

// What the system takes from a file at a write, so that a changed program cannot keep its
// powers: on Linux its file capabilities (security.capability) at any write, and its
// set-user-ID and set-group-ID bits at a write by a user other than root. Windows takes
// nothing. Noted before a file is written in place, and given back after, where this
// user may give it (the bits: the owner, the set-group-ID bit only as a member of the
// file's group; the capabilities: root). False only when a call fails.
inline constexpr std::size_t capability_room = 64;  // the largest security.capability value is 24 bytes
struct write_privileges {
    std::uint32_t permissions = 0;
    std::size_t capability_length = 0;
    unsigned char capability[capability_room] = {};
};
bool note_write_privileges(int fd, write_privileges& noted);
bool give_back_write_privileges(int fd, const write_privileges& noted);

// Whole-file advisory locks that wait: an exclusive one to write, a shared one to read.
// They go with the descriptor's close. False when the file cannot be locked at all (a
// file system without locks); callers go on without.
bool lock_exclusive(int fd);
bool lock_shared(int fd);
