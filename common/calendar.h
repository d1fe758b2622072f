// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>

// Whole seconds since 1 January 1970. A parameter of the runs that read it, so that
// tests can stop or move it.
using clock_reading = std::function<std::int64_t()>;

std::int64_t calendar_clock();

// The date that `seconds` is in the local time zone, counted in days from 1 January 1970
// (negative before it). False when the system cannot tell the local date.
bool local_days_since_1970(std::int64_t seconds, std::int64_t& days);
