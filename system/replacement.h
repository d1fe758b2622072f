// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

// A new index is written into a file of its own in the output's directory, and takes the
// output's place only once it is complete and has all the old file had (owner, group,
// permission bits, extended attributes and ACL, file flags; a single link), so a failed or
// stopped run leaves the old index and no file of its own. Where that cannot be, the caller
// writes the output in place. The names, and on POSIX systems the room to copy the old
// file's attributes, are kept here: a run keeps its replacement in its static memory and
// needs none beyond what it starts with (only the pages of the room that are written are
// ever taken). replacement_posix.cpp and replacement_win32.cpp answer it.
inline constexpr std::size_t replacement_path_size = 4096 + 64;
inline constexpr std::size_t attribute_room = 65536;  // the largest list or value of extended attributes
inline constexpr std::size_t replacement_scratch_size = 4 * attribute_room;
struct replacement {
    int fd = -1;  // the new file
    char target[replacement_path_size] = {};  // the output: its name in `directory`, or its full path
    char path[replacement_path_size] = {};  // the new file's temporary name
#ifndef _WIN32
    int directory = -1;  // the output's directory, opened once, where names are made
    bool named = false;  // the new file has a name of its own already
    // What start_replacement and put_replacement_in_place use while they run: the
    // directory's name, the attributes of both files, to copy and compare. (Windows copies
    // them in ReplaceFileW.)
    unsigned char scratch[replacement_scratch_size] = {};
#endif
};

enum class replacement_start { created, not_possible, failed };

// Creates the new file in the directory of what `name` leads to. `existing_fd`: the old
// file, open and locked (-1: none there; the new file then gets what the system gives any
// new file in that directory). not_possible: the caller writes in place, since the new
// file could not have all the old one has (another owner, file system or file flags), or
// the directory takes no new file here (no right to it, append-only or immutable); nothing
// was made.
replacement_start start_replacement(const char* name, int existing_fd, replacement& file);
// Flushes the new file to its storage device; on Windows it is closed too, and from here
// on it stays when its run ends.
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
