// SPDX-License-Identifier: MIT
#include "error_reason.h"

#include <cerrno>
#include <cstring>

#include "error_reason_common.h"

// errno stays as it was: a caller may still look at it.
void note_failed_open()
{
    const int error = errno;
    keep_reason(std::strerror(error));
    errno = error;
}

void note_refusal(refusal why)
{
    keep_reason(why == refusal::directory ? std::strerror(EISDIR) : own_reason(why));
}

const char* last_open_reason()
{
    return kept_reason;
}
