// SPDX-License-Identifier: MIT
// tpshow's pieces in-process: the entry argument (the lengths of the strings that a check
// gives: index_check_test.cpp; the reading of one string: tpshow_one_entry_test.cpp; the
// copies of every string: tpshow_gather_test.cpp; the text held whole:
// tpshow_whole_text_test.cpp).
#include <cstdint>
#include <gtest/gtest.h>

#include "choose_entry.h"

namespace {

TEST(parse_entry, takes_decimal_digits_below_the_count)
{
    struct entry_case {
        const char* argument;
        std::uint16_t count;
        bool taken;
        std::uint16_t entry;
    };
    const entry_case cases[] = {
        {"0", 1, true, 0},
        {"007", 8, true, 7},
        {"65534", 65535, true, 65534},
        {"65535", 65535, false, 0},
        {"7", 7, false, 0},
        {"0", 0, false, 0},
        {"", 5, false, 0},
        {"+1", 5, false, 0},
        {"-1", 5, false, 0},
        {" 1", 5, false, 0},
        {"1 ", 5, false, 0},
        {"0x1", 5, false, 0},
        {"1e1", 65535, false, 0},
        {"65537", 65535, false, 0},
        {"4294967297", 65535, false, 0},
        {"4294967296", 65535, false, 0},
        {"9999999999999999999999999", 65535, false, 0},
        {"000000000000000000000000000000000001", 2, true, 1},
    };
    for (const entry_case& c : cases) {
        std::uint16_t entry = 0xEEEE;
        EXPECT_EQ(parse_entry(c.argument, c.count, entry), c.taken) << '"' << c.argument << '"';
        if (c.taken) {
            EXPECT_EQ(entry, c.entry) << c.argument;
        }
    }
}

}  // namespace
