// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>

#include "files.h"

// How the tools open the files they name: each file is checked before anything of it is
// read or written, and a .tp file or an output is locked against the other tools' runs.

enum class file_use {
    read,  // shared lock: tpcheck and tpshow read a .tp file
    update,  // exclusive lock: tpmix rewrites a .tp file
    write,  // exclusive lock: tpbuild's output, when it exists
    create,  // as write, and a missing output is made by its name, exclusively
};

enum class open_end {
    opened,  // open, checked and locked
    missing,  // nothing has the name (for writing only)
    failed,  // the file cannot be opened for the use
    refused,  // the caller's check refused it
};

// Locks the file for the use, waiting for a run that holds it. False when the name now
// leads to another file (a build put a new one in its place meanwhile): `fd` is closed.
bool lock_for_use(const char* name, int fd, file_use use);

// Opens `name` for `use`, runs check(fd) on it (0, or the status of a refusal, with its
// message written), then locks it. A build that replaced the file while this run waited
// for the lock left the old one behind: the name is followed to the new file, which is
// checked and locked in turn. So is a file that another made by the name this run was
// about to create. `status` holds the check's status when refused.
template <typename file_check>
open_end open_checked(const char* name, file_use use, const file_check& check, int& fd, int& status)
{
    for (;;) {
        bool missing = false;
        if (use == file_use::read)
            fd = open_for_reading(name, read_opening::at_once);
        else if (use == file_use::update)
            fd = open_for_update(name);
        else
            fd = open_existing_for_writing(name, missing);
        if (missing && use == file_use::create) {
            // Made by that name, and by no other route (not through a symbolic link), only
            // where nothing has it, not even meanwhile: a name taken meanwhile is opened as
            // it is now.
            bool taken = false;
            fd = create_exclusively(name, taken);
            if (taken)
                continue;
            missing = false;
        }
        if (fd < 0)
            return missing ? open_end::missing : open_end::failed;
        status = check(fd);
        if (status != 0) {
            close_file(fd);
            fd = -1;
            return open_end::refused;
        }
        if (lock_for_use(name, fd, use))
            return open_end::opened;
    }
}

// What a text may be, as its reader reads it. None is a directory, which has no bytes to
// give even where it opens.
enum class text_source {
    // tpbuild, which reads its text once, front to back: anything that gives bytes, a
    // FIFO and a device included. A FIFO's open waits for its writer, as any reader of a
    // FIFO does, since the writer may well come after the build has started (`mkfifo f;
    // tpbuild f f.tp & producer > f`): a build has nothing else to wait for.
    stream,
    // tpcheck: a regular file, or an unnamed pipe that the run's pipeline writes (`cat t |
    // tpcheck /dev/stdin t.tp`). A FIFO or a device is refused at once, as a file that
    // cannot be opened: nothing says a writer will ever come, or the bytes end.
    file_or_pipe,
    // tpshow, which reads strings by their position: a regular file alone.
    file,
};

// A text to read: opened as `source` allows, and refused as the run's standard output or
// standard error, before anything of it is read. False with the message written (none
// into standard error: see messages_away_from).
bool open_text(const char* name, text_source source, int& fd, std::FILE* err);

// What a name of the command line is: a text or a .tp file.
enum class named_file { text, tp_file };

// Whether `name` leads to the regular file that the run's standard output writes: then
// the message that open_text or open_tp_file gives such a file is written, before the file
// is opened. A run that writes lines before it opens its last file (tpcheck, pair after
// pair) asks it of every name first, so that no line lands in a file of a later pair.
bool refuse_standard_output_name(const char* name, named_file kind, std::FILE* err);

// An open error: `message`'s line for `name`, then `name: reason`, the reason the system
// (or the tools' own refusal) gave, as error_reason.h noted it.
void report_open_error(std::FILE* err, const char* message, const char* name);

// The statuses a .tp file's opening ends with, from the caller's table: tpmix refuses a
// standard stream with another status than a file it cannot open, tpcheck and tpshow
// with the same.
struct tp_open_statuses {
    int cannot_open;  // cannot be opened for the use, is not a regular file (or pipe), or holds no index
    int standard_stream;  // is the run's standard output or standard error
};

// A .tp file (tpmix: update; tpcheck, tpshow: read), through open_checked, opened without
// waiting. A regular file, or for reading an unnamed pipe too; a FIFO or a device cannot
// be opened as one. 0, or one of `statuses` with its message.
int open_tp_file(const char* name, file_use use, const tp_open_statuses& statuses, int& fd, std::FILE* err);
