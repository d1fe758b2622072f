// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

// What the tools need of the operating system. platform_posix.cpp and platform_win32.cpp
// answer it; CMake builds the one that fits. Files are C runtime descriptors on both, so
// the code above this header reads the same everywhere and never meets a system type.
//
// Every file is opened in binary mode: no byte of a text or a .tp file is translated.

// The arguments after the program's name, as the user typed them; none when the process
// was started without even a name, as POSIX allows. A file name among them is what the
// open functions below take and what messages show: on Windows it is UTF-8, so a name in
// any script is opened and shown as typed (see messages_to_standard_error). A name that
// has no exact UTF-8 form (a lone UTF-16 surrogate) is kept so that it opens nothing.
std::span<const char* const> program_arguments(int argc, char** argv);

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

// Each returns a descriptor, or -1. None truncates: a file is compared and locked before
// anything of it changes.
int open_for_reading(const char* name);
int open_for_update(const char* name);  // the file must exist
// A FIFO that no process reads is not waited for: it fails to open, as a file that cannot
// take the index.
int open_existing_for_writing(const char* name, bool& missing);  // missing: nothing has that name
// A new file made by `name` for writing, only where nothing has the name: a symbolic link
// there is not followed. -1 with `taken` when a file that the name leads to has it now
// (made meanwhile by another); -1 without it for a name that cannot be made or that leads
// nowhere (a link to nothing).
int create_exclusively(const char* name, bool& taken);
bool truncate_to_empty(int fd);
bool close_file(int fd);

// The next bytes of a file read front to back, pipes included: the count moved, 0 at the
// end, -1 on failure. Interrupted calls are retried, unless a stop request came.
long read_next(int fd, std::span<unsigned char> block);

// Transfers at an absolute position: the count moved (fewer than asked only at the end
// of the file, for a read), or -1 on failure.
long read_at(int fd, unsigned char* bytes, std::size_t count, std::uint64_t position);
long write_at(int fd, const unsigned char* bytes, std::size_t count, std::uint64_t position);

// The first bytes of a file not read yet, read so that read_next still begins at its
// start: the count read (fewer only at the end of the file), or -1 on failure.
long read_first_bytes(int fd, std::span<unsigned char> bytes);

// Puts the position read_next reads from back at the file's start, for a file read by
// position first (read_at moves it on Windows, not on POSIX) and then front to back.
bool rewind_file(int fd);
// One of the reads read_each_at makes: `count` bytes at `position` into `bytes`; `got` is
// then what read_at would have returned.
struct positioned_read {
    unsigned char* bytes = nullptr;
    std::size_t count = 0;
    std::uint64_t position = 0;
    long got = 0;
};

// Makes every read, each as read_at would, into bytes that none of the others touch. Where
// the system takes many reads in one call (io_uring on Linux), a batch of them costs one
// system call instead of one each; elsewhere, and where that is refused, they are made
// one by one.
void read_each_at(int fd, std::span<positioned_read> reads);

// Waits until what was written to the file is on its storage device. True, too, for a
// file that has no such device (a pipe, the null device).
bool flush_to_device(int fd);

enum class file_kind { regular, directory, other };

struct file_status {
    file_kind kind = file_kind::other;
    std::uint64_t size = 0;
    // Together they name the file: device and inode, or volume serial and file index.
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    // When the content last changed, and when the file last changed in any way (its
    // content, or its times put back as a copy that keeps them does), in the system's own
    // units: only compared.
    std::int64_t modified = 0;
    std::int64_t changed = 0;
};

bool status_of(int fd, file_status& status);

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

// Whether `name` leads to the file open as `fd` now: false once another file has been
// put in its place (or the name removed) since it was opened.
bool name_leads_to(const char* name, int fd);

// A new index is written into a file of its own in the output's directory, and takes the
// output's place only once it is complete and has all the old file had (owner, group,
// permission bits, extended attributes and ACL, file flags; a single link), so a failed or
// stopped run leaves the old index and no file of its own. Where that cannot be, the caller
// writes the output in place. The names are kept here, and the caller lends the room to
// copy the old file's attributes, so that a run needs no memory beyond what it starts with.
inline constexpr std::size_t replacement_path_size = 4096 + 64;
inline constexpr std::size_t attribute_room = 65536;  // the largest list or value of extended attributes
inline constexpr std::size_t replacement_scratch_size = 4 * attribute_room;
struct replacement {
    int fd = -1;  // the new file
    int directory = -1;  // the output's directory, opened once, where the system offers that
    bool named = false;  // the new file has a name of its own already
    char target[replacement_path_size] = {};  // the output: its name in `directory`, or its path
    char path[replacement_path_size] = {};  // the new file's temporary name
    // replacement_scratch_size bytes that start_replacement and put_replacement_in_place may
    // use while they run (the attributes of both files, to copy and compare): memory the
    // caller does not need then.
    unsigned char* scratch = nullptr;
};

enum class replacement_start { created, not_possible, failed };

// Creates the new file in the directory of what `name` leads to. `existing_fd`: the old
// file, open and locked (-1: none there; the new file then gets what the system gives any
// new file in that directory). not_possible: the caller writes in place, since the new
// file could not have all the old one has (another owner, file system or file flags), or
// the directory takes no new file here (no right to it, append-only or immutable); nothing
// was made.
replacement_start start_replacement(const char* name, int existing_fd, replacement& file);
// Flushes the new file to its storage device.
bool flush_replacement(replacement& file);

enum class replacement_end { in_place, not_possible, failed };

// Puts the flushed new file in the target's place. The old file's mode and attributes are
// given to it only now, after its last write, and read back just before the rename: a
// write takes some of them (on Linux file capabilities, and the set-ID bits when the
// writer is not root). `existing_fd` (the old file, locked) stays open and locked
// meanwhile, so that a run waiting for it finds the new file under its name and follows
// it. not_possible: the new file cannot have all the old one has after all, or the
// directory lets no file be renamed over the target here (a mount point, a sticky or
// append-only directory, no right to it; on Windows, another process's handle on the old
// file, where no rename replaces an open file), so the caller writes in place; the new
// file is removed as far as the directory allows.
replacement_end put_replacement_in_place(replacement& file, int& existing_fd);
// Closes and removes the new file; the target stays as it was.
void abandon_replacement(replacement& file);

// Whole-file advisory locks that wait: an exclusive one to write, a shared one to read.
// They go with the descriptor's close. False when the file cannot be locked at all (a
// file system without locks); callers go on without.
bool lock_exclusive(int fd);
bool lock_shared(int fd);

// A hint that the file is read once, front to back; ignored where it means nothing.
void advise_sequential(int fd);

// A hint that `bytes`, memory of the run's own that it fills front to back, are best
// given large pages (2 MiB on x86-64 Linux): a page the system hands over on first touch
// costs dearly in a virtual machine, and one large page replaces 512 of them. Ignored where
// it means nothing.
void advise_large_pages(std::span<unsigned char> bytes);

inline constexpr int standard_output_fd = 1;
inline constexpr int standard_error_fd = 2;

// Every request that would end a run (on POSIX each signal whose default ends the
// process, but SIGKILL; on Windows Ctrl-C, Ctrl-Break and a closed console) is caught
// into a flag instead, so a run can finish the step under way first. A request the run
// was started to ignore stays ignored. A write past a file-size limit fails as a write
// (SIGXFSZ is ignored) instead of ending the run.
//
// The C library keeps two signals for itself on Linux (32 and 33), which no handler can
// catch: they are blocked instead, held off until the run asks stop_requested_now at the
// end of its work, and then end it as they would have.
//
// The flag is set by a signal handler on POSIX and by the console handler's own thread on
// Windows, and read by the run: a lock-free atomic serves both.
using stop_flag = std::atomic<int>;
static_assert(stop_flag::is_always_lock_free);
// Called first by every program, before it opens a file: from here until
// hold_off_stop_requests a request ends the run at once, as the system's default would,
// and as a request caught later ends it (end_by_stop_request). On Windows that takes the
// run's own console handler, since Wine's default ends a program with status 0 and shows
// no kept message; on POSIX each signal's default action does it already.
void end_at_stop_requests();
void hold_off_stop_requests();
const stop_flag& stop_request();
bool stop_requested_now();

// Ends the process as the caught request would have ended it.
[[noreturn]] void end_by_stop_request();

// Fills `bytes` from the system's random source, which needs no seed and no file: false
// only when it cannot be read at all.
bool fill_from_random_source(std::span<unsigned char> bytes);

struct calendar_date {
    std::int64_t year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;  // 1 to 31
};

// The date that `seconds` since 1970 is in the local time zone: TZ when it is set, the
// system's zone otherwise.
bool local_date(std::int64_t seconds, calendar_date& date);

// From here on `stream` takes bytes as they are: on Windows the C runtime would turn each
// LF into CR LF. Called before anything is written to it; messages on other streams keep
// their line ends.
void write_bytes_unchanged(std::FILE* stream);
