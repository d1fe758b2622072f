// SPDX-License-Identifier: MIT
#pragma once

// What makes a new file the old one's equal before it takes its place (replacement.h), on
// POSIX: its owner, group, file flags, permission bits and extended attributes (the ACL
// among them). file_identity_linux.cpp does it; where the system offers no way to copy
// them all, file_identity_other.cpp refuses, and the output is written in place.

// Before the new file is written: it is on the old file's file system, with its owner,
// group and file flags. False where any of it cannot be had: on another file system (the
// output is a mount point), or where this user cannot give the owner, the group or a flag.
bool prepare_identity(int existing_fd, int new_fd);

// After the new file's last write, since a write takes the set-ID bits (unless root
// writes) and the file capabilities (security.capability): the old file's permission bits
// and extended attributes, then all of its identity read back. `scratch`: the
// replacement's room (replacement_scratch_size bytes).
bool give_identity(int existing_fd, int new_fd, unsigned char* scratch);
