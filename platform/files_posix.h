// SPDX-License-Identifier: MIT
#pragma once

// What the POSIX files of the platform layer share beyond files.h.

// Whether `name`, relative to the directory open as `directory` (AT_FDCWD: the working
// directory), leads to the file open as `fd` now. `follow`: whether a symbolic link that
// `name` ends in is followed, or is itself the file named.
bool name_leads_to_at(int directory, const char* name, int fd, bool follow);
