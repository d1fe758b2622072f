// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>

#include "error_reason.h"

// What both systems' error_reason files keep: the reason, copied, since the system's own
// buffer is taken by its next call.

inline char kept_reason[256] = "";

inline void keep_reason(const char* reason)
{
    std::snprintf(kept_reason, sizeof kept_reason, "%s", reason);
}

// The reasons that are the tools' own, the same on every system.
inline const char* own_reason(refusal why)
{
    return why == refusal::no_index ? "holds no index" : "not a regular file";
}
