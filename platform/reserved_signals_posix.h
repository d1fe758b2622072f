// SPDX-License-Identifier: MIT
#pragma once

// The signals the C library keeps for itself, which no handler can catch (32 and 33 on
// Linux), for stop_requests_posix.cpp: the run holds them blocked instead, and asks the
// kernel where a step ends whether one came. reserved_signals_linux.cpp asks the kernel
// directly, as the C library's own calls refuse them; elsewhere the C library keeps none
// from a handler, and reserved_signals_other.cpp holds nothing.

// Blocks (SIG_BLOCK) or unblocks (SIG_UNBLOCK) the signals held.
void change_reserved_mask(int how);
// Holds a signal that the C library refused a handler for, unless the run was started
// with it ignored: it stays ignored then.
void add_reserved(int number);
bool is_reserved(int number);
// A held signal that is pending, or 0.
int pending_reserved_signal();
