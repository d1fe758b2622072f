// SPDX-License-Identifier: MIT
// tpshow's pieces in-process: the entry argument and the lengths of the strings that a
// check gives (the reading of one string: tpshow_one_entry_test.cpp; the copies of every
// string: tpshow_gather_test.cpp; the text held whole: tpshow_whole_text_test.cpp).
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "choose_entry.h"
#include "files.h"
#include "index_check.h"
#include "pair_files.h"
#include "test_support.h"
#include "tp_format.h"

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

TEST(string_lengths, give_each_entry_its_string_in_table_order)
{
    static index_check_memory memory;
    const std::string text = "a\fbb\f\fdddd";
    const std::vector<std::uint32_t> entries = {5, 0, 6, 2};
    const std::string tp_file = tp_file_bytes(4, entries);
    const std::span<const unsigned char> table(reinterpret_cast<const unsigned char*>(tp_file.data()),
                                               tp_file.size());
    const int fd = memory_file(text);
    ASSERT_EQ(check_index(fd, table, 4, memory).value().kind, verdict_kind::matches);
    std::vector<std::uint32_t> lengths(4);
    string_lengths(memory, 4, lengths);
    EXPECT_EQ(lengths, (std::vector<std::uint32_t>{0, 1, runs_to_text_end, 2}));
    close_descriptor(fd);
}

}  // namespace
