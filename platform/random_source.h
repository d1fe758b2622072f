// SPDX-License-Identifier: MIT
#pragma once

#include <span>

// Fills `bytes` from the system's random source, which needs no seed and no file: false
// only when it cannot be read at all.
bool fill_from_random_source(std::span<unsigned char> bytes);
