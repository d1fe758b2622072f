// SPDX-License-Identifier: MIT
// What tpshow's unit tests share: the strings' starts of a text, a table shuffled, and the
// output of a copy of strings through a block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "string_output.h"
#include "test_support.h"

namespace tpshow_tests {

inline std::vector<std::uint32_t> string_starts(const std::string& text)
{
    std::vector<std::uint32_t> starts = {0};
    for (std::size_t at = 0; at < text.size(); ++at)
        if (text[at] == '\f')
            starts.push_back(static_cast<std::uint32_t>(at + 1));
    return starts;
}

inline std::vector<std::uint32_t> shuffled(std::vector<std::uint32_t> entries, unsigned seed)
{
    std::mt19937 generator(seed);
    std::shuffle(entries.begin(), entries.end(), generator);
    return entries;
}

// The output of one copy of `text`'s strings, through a block of `block_size` bytes.
template <typename copy>
std::string copied(int text, std::size_t block_size, copy&& run, copy_end expected = copy_end::complete)
{
    std::FILE* out = scratch_stream();
    std::vector<unsigned char> block(block_size, 0xEE);
    string_output output;
    EXPECT_TRUE(start_output(text, block, out, output));
    EXPECT_EQ(run(output), expected);
    std::string bytes = stream_text(out);
    std::fclose(out);
    return bytes;
}

}  // namespace tpshow_tests
