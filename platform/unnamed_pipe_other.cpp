// SPDX-License-Identifier: MIT
#include "unnamed_pipe.h"

// A POSIX system other than Linux: fstat shows a FIFO and a pipe alike, and no portable
// call tells them apart.
bool is_unnamed_pipe(int /*fd*/)
{
    return false;
}
