// SPDX-License-Identifier: MIT
// tpshow's one entry in-process: the reading of one string and its copy through blocks of
// every size that can split it.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "files.h"
#include "one_entry.h"
#include "test_support.h"
#include "tpshow_unit_helpers.h"

namespace {

using tpshow_tests::copied;
using tpshow_tests::string_starts;

// Where each position of "ab\fc\f" begins a string and where that string ends, through
// blocks that hold it whole and blocks that split it.
TEST(read_string, finds_where_a_string_begins_and_ends_whatever_the_block_size)
{
    struct position_case {
        std::uint32_t start;
        start_check found;
        std::uint64_t separator;
        std::string string;
    };
    const std::string text = "ab\fc\f";
    const position_case cases[] = {
        {0, start_check::begins, 2, "ab"},
        {1, start_check::no_string, no_separator, ""},
        {2, start_check::no_string, no_separator, ""},
        {3, start_check::begins, 4, "c"},
        {4, start_check::no_string, no_separator, ""},
        {5, start_check::begins, no_separator, ""},
        {6, start_check::no_string, no_separator, ""},
        {0xFFFF'FFFFU, start_check::no_string, no_separator, ""},
    };
    const int fd = memory_file(text);
    for (const std::size_t block_size : {1U, 2U, 3U, 64U}) {
        for (const position_case& c : cases) {
            std::vector<unsigned char> block(block_size, 0xEE);
            const string_read read = read_string(fd, c.start, block);
            EXPECT_EQ(read.found, c.found) << "byte " << c.start << ", block of " << block_size;
            if (c.found != start_check::begins)
                continue;
            EXPECT_EQ(read.separator, c.separator) << "byte " << c.start << ", block of " << block_size;
            // The byte before, the string and its separator in the first read, or the text's
            // end before the block's.
            const bool fits = (c.start > 0 ? 1U : 0U) + c.string.size() + 1 <= block_size;
            EXPECT_EQ(read.whole_in_block, fits) << "byte " << c.start << ", block of " << block_size;
            if (read.whole_in_block) {
                EXPECT_EQ(std::string(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(read.held)),
                          c.string);
            }
        }
    }
    close_descriptor(fd);
}

// A string many blocks long is followed to its end, a separator or the text's.
TEST(read_string, follows_a_string_longer_than_the_block_to_its_end)
{
    const std::string head = "head\f";
    std::string head_and_long_string = head;
    for (std::size_t at = 0; at < 5000; ++at)
        head_and_long_string += static_cast<char>(32 + at % 90);
    for (const std::string& tail : {std::string("\ftail"), std::string()}) {
        const std::string text = head_and_long_string + tail;
        const auto start = static_cast<std::uint32_t>(head.size());
        const std::size_t separator = text.find('\f', start);
        const int fd = memory_file(text);
        for (const std::size_t block_size : {1U, 7U, 64U, 4096U}) {
            std::vector<unsigned char> block(block_size);
            const string_read read = read_string(fd, start, block);
            EXPECT_EQ(read.found, start_check::begins);
            EXPECT_EQ(read.separator, separator == std::string::npos ? no_separator : separator)
                << "block of " << block_size;
            EXPECT_FALSE(read.whole_in_block);
        }
        close_descriptor(fd);
    }
}

TEST(write_one_string, copies_the_string_alone_whatever_the_block_size)
{
    const std::string text = "first\f\fthird string, longer than a block\f" + random_text(300, 3);
    const int fd = memory_file(text);
    for (const std::size_t block_size : {1U, 2U, 3U, 7U, 64U, 4096U}) {
        for (const std::uint32_t start : string_starts(text)) {
            const std::string out = copied(
                fd, block_size, [&](string_output& output) { return write_one_string(start, output); });
            EXPECT_EQ(out, string_at(text, start)) << "block of " << block_size << ", string at " << start;
        }
    }
    close_descriptor(fd);
}

TEST(write_one_string, stops_at_a_failed_write)
{
    const scratch_dir dir;
    write_file(dir / "out", "");
    std::FILE* read_only = std::fopen((dir / "out").c_str(), "r");
    ASSERT_NE(read_only, nullptr);
    const int fd = memory_file("abc\fdef");
    std::vector<unsigned char> block(2);
    string_output output;
    ASSERT_TRUE(start_output(fd, block, read_only, output));
    EXPECT_EQ(write_one_string(4, output), copy_end::write_failed);
    std::fclose(read_only);
    close_descriptor(fd);
}

}  // namespace
