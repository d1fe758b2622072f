// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

// A new index, made where its name leads to no file yet, that no run can take for an
// index before it is whole, and that nothing outlives when its run is killed:
// - on Linux a file without a name (O_TMPFILE) in the directory the name leads to, which
//   gets the name once it is written and flushed (linkat, then the directory flushed);
// - on Windows a file made by the name that the system deletes when its last handle
//   closes, until it is whole;
// - where a file system offers neither, a file made by the name at once, which the caller
//   writes through a journal that says it holds no index until it is finished
//   (index_change.h: made_by_run), so every run takes it for no index meanwhile.
// new_file_posix.cpp and new_file_win32.cpp answer it. The names are kept here, so a run
// keeps its new file in static memory and asks for none.
inline constexpr std::size_t new_file_path_size = 4096 + 64;
struct new_file {
    int fd = -1;  // open for reading and writing
    bool journalled = false;  // named from the start: the caller writes it through a journal
    int directory = -1;  // POSIX: the directory the name leads to, where the name is made
    char target[new_file_path_size] = {};  // the name in that directory (Windows: the full path)
    char path[new_file_path_size] = {};  // room to follow a link that leads nowhere yet
};

enum class new_file_start {
    made,
    taken,  // a file has the name now (made meanwhile by another): open it as it is
    failed,  // the name cannot be made (no such directory, no right to it, a link to nothing)
};
new_file_start make_new_file(const char* name, new_file& file);

enum class new_file_end {
    named,  // the whole file is on its storage device under its name, and so is its name
    // another gave the name to a file meanwhile: this one stays without a name, open for the
    // caller to read what it holds, and nothing of it stays once it is closed
    taken,
    failed,  // the file or its name could not be flushed or made: nothing of it stays
};
// Flushes the whole file to its storage device and gives it its name; `file.fd` stays
// open for the caller to close (named or taken).
new_file_end name_new_file(new_file& file);

// Closes and drops the new file: nothing of it stays.
void abandon_new_file(new_file& file);

// A scratch file that no name leads to and nothing outlives, open for reading and writing:
// where a build gathers the entries of a wide index that goes into a file written through
// its journal, which needs the new index's size before the file's first byte changes.
// - on Linux a file without a name (O_TMPFILE) in the directory `name` is in, or else in
//   the temporary directory ($TMPDIR, or /tmp);
// - where neither offers one (a POSIX system other than Linux), a file made in the
//   temporary directory and unlinked at once;
// - on Windows a file in the temporary directory that the system deletes when its last
//   handle closes.
// -1 when none can be made. Closed with close_file, which drops it.
int make_scratch_file(const char* name);
