// SPDX-License-Identifier: MIT
#pragma once

// Whether the FIFO open as `fd` is a pipe that no name in a file system leads to (a
// shell's `|` or `<(...)`), on POSIX. Such a pipe belongs to the run's own pipeline: its
// open never waits, and its writer is there or has been. A named FIFO may never get one.
// unnamed_pipe_linux.cpp tells them apart; where the system offers no way to,
// unnamed_pipe_other.cpp takes every FIFO for a named one, so that no open of it waits.
bool is_unnamed_pipe(int fd);
