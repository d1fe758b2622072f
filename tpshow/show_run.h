// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <span>

#include "calendar.h"
#include "pairs.h"

// The strings a run keeps: of a length from `shortest` to `longest` bytes, holding
// `words` when they are given.
struct string_filter {
    std::uint64_t shortest = 0;
    std::uint64_t longest = std::numeric_limits<std::uint64_t>::max();
    const char* words = nullptr;  // none: nullptr
    bool ignore_case = false;

    bool by_length() const
    {
        return shortest > 0 || longest < std::numeric_limits<std::uint64_t>::max();
    }
    bool active() const
    {
        return by_length() || words != nullptr;
    }
};

// A run of tpshow: its pairs in the order given, the entry asked for, the filter, and
// what every pair is shown with.
struct show_run {
    std::span<text_pair> pairs;
    const char* entry;  // nullptr: every string
    string_filter filter;
    bool equal;
    const clock_reading& clock;
    show_memory& memory;
    std::FILE* out;
    std::FILE* err;
};
