// SPDX-License-Identifier: MIT
#pragma once

// Why a file could not be opened, in the system's own words, for the line that follows an
// open error. The reason is noted right after the call that failed, before a close or a
// message's write can change what the system holds as its last error, and kept until the
// next note. error_reason_posix.cpp and error_reason_win32.cpp answer it.

// The system's reason for the call that has just failed: strerror(errno) on POSIX, the
// message for GetLastError() on Windows, without its line end.
void note_failed_open();

// A file the tools refuse, though the system opened it.
enum class refusal {
    directory,  // in the words the system has for a directory where a file was wanted
    not_regular_file,  // a FIFO, a device: nothing says its bytes ever come, or end
    no_index,  // a .tp file that a build was killed in before it was whole
};
void note_refusal(refusal why);

// The last reason noted: never null.
const char* last_open_reason();
