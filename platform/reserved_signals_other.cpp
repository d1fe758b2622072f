// SPDX-License-Identifier: MIT
#include "reserved_signals_posix.h"

// Elsewhere the C library keeps no signal from a handler: nothing is held.
void change_reserved_mask(int /*how*/)
{
}

void add_reserved(int /*number*/)
{
}

bool is_reserved(int /*number*/)
{
    return false;
}

int pending_reserved_signal()
{
    return 0;
}
