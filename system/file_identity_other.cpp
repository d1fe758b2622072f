// SPDX-License-Identifier: MIT
#include "file_identity.h"

// A POSIX system other than Linux: no portable way to read back every attribute and flag
// of a file, so no new file is given to be the old one's equal, and the output is written
// in place.
bool prepare_identity(int /*existing_fd*/, int /*new_fd*/)
{
    return false;
}

bool give_identity(int /*existing_fd*/, int /*new_fd*/, unsigned char* /*scratch*/)
{
    return false;
}
