// SPDX-License-Identifier: MIT
#pragma once

// Waits for an exclusive advisory lock on the whole open file, so that a build and a
// mix, or two mixes, of one .tp file take turns instead of interleaving their writes.
// The lock goes with the descriptor's close. A file that cannot be locked at all (a
// pipe, a file system without locks) is used without: returns false, and callers go on.
bool lock_whole_file(int fd);
