// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>

#include "pairs.h"
#include "show_run.h"
#include "string_output.h"

// How many strings of the open pair the run's filter keeps; after its whole verdict when
// `whole` asks for it: 0, or the status with its message.
int count_kept(const text_pair& pair, const show_run& run, bool whole, std::uint64_t& kept);

// The entry of the open pair at `place` among those the filter keeps, and its length when
// the filter is by length: 0, or the status with its message.
int find_kept(const text_pair& pair, const show_run& run, std::uint64_t place, std::uint64_t& entry,
              std::optional<std::uint64_t>& length);

// The strings of the open pair that the filter keeps, after its whole verdict again, each
// with a separator before it but the run's first: 0, or the status with its message.
int show_kept_strings(const text_pair& pair, const show_run& run, string_output& output, bool& first);
