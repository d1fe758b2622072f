// SPDX-License-Identifier: MIT
// The scan of tpbuild in-process, over every block size that can split a text.
#include <cstdio>
#include <gtest/gtest.h>
#include <vector>

#include "build_index.h"
#include "test_support.h"
#include "tp_format.h"

namespace {

std::vector<std::uint32_t> separator_ends(const std::string& text)
{
    std::vector<std::uint32_t> ends;
    for (std::size_t at = 0; at < text.size(); ++at)
        if (text[at] == '\f')
            ends.push_back(static_cast<std::uint32_t>(at + 1));
    return ends;
}

// The scan of `text` read `block_size` bytes at a time.
scan_result scanned_in_blocks(const std::string& text, std::size_t block_size)
{
    const int input = memory_file(text);
    std::vector<unsigned char> block(block_size);
    std::vector<unsigned char> table(max_tp_file_size);
    const scan_result result = scan_text(input, block, table);
    close_descriptor(input);
    return result;
}

TEST(scan_text, finds_every_separator_whatever_the_block_size)
{
    const std::vector<std::string> texts
        = {"", "\f", "abc", "a\fb\f\fc", "\f\f\f\f\f", "\f\r\n\x1A\f", random_text(1000, 7)};
    for (const std::size_t block_size : {1U, 2U, 3U, 5U, 64U, 4096U}) {
        for (const std::string& text : texts) {
            const int input = memory_file(text);
            std::vector<unsigned char> block(block_size);
            std::vector<unsigned char> table(max_tp_file_size, 0xEE);
            const scan_result result = scan_text(input, block, table);
            std::vector<std::uint32_t> expected = separator_ends(text);
            expected.insert(expected.begin(), 0);
            EXPECT_EQ(result.status, scan_status::finished);
            EXPECT_EQ(result.separators + 1, expected.size());
            const std::string file(table.begin(),
                                   table.begin() + static_cast<long>(tp_file_size(result.separators + 1)));
            EXPECT_EQ(tp_file_entries(file), expected)
                << "block of " << block_size << ", text of " << text.size();
            close_descriptor(input);
        }
    }
}

// The note tpbuild gives for a text of several lines and no separator.
TEST(scan_text, tells_a_text_of_lines_without_separators_whatever_the_block_size)
{
    struct lines_case {
        std::string text;
        bool lines_in_one_string;
    };
    const lines_case cases[] = {
        {"", false},
        {"abc", false},
        {"abc\n", false},
        {"\n", false},
        {"abc\r\n", false},
        {"a\nb", true},
        {"a\n\n", true},
        {"\n\n", true},
        {"one\r\ntwo\r\n", true},
        {"first\n\nsecond\n", true},
        {"a\nb\fc", false},
        {"\fa\nb", false},
        {"a\nb\f", false},
        {std::string(5000, 'x') + "\n" + std::string(5000, 'y'), true},
        {std::string(5000, 'x') + "\n", false},
    };
    for (const std::size_t block_size : {1U, 2U, 3U, 64U, 4096U}) {
        for (const lines_case& c : cases) {
            const scan_result result = scanned_in_blocks(c.text, block_size);
            EXPECT_EQ(result.status, scan_status::finished);
            EXPECT_EQ(result.lines_in_one_string, c.lines_in_one_string)
                << "block of " << block_size << ", text of " << c.text.size() << ": "
                << testing::PrintToString(c.text);
        }
    }
}

// The second note line: no separator, several lines, and a CR before the first line
// feed, wherever a block ends.
TEST(scan_text, tells_a_first_line_that_ends_in_crlf_whatever_the_block_size)
{
    struct crlf_case {
        std::string text;
        bool crlf_lines;
    };
    const crlf_case cases[] = {
        {"", false},
        {"\r", false},
        {"abc\r\n", false},
        {"one\r\ntwo\r\n", true},
        {"\r\n\r\n", true},
        {"\r\nb", true},
        {"one\ntwo\r\n", false},
        {"o\rne\ntwo\n", false},
        {"one\r\ntwo\fthree\n", false},
        {"\fone\r\ntwo\r\n", false},
        {std::string(5000, 'x') + "\r\n" + std::string(5000, 'y'), true},
        {std::string(5000, 'x') + "\r" + std::string(5000, 'y') + "\n\n", false},
    };
    for (const std::size_t block_size : {1U, 2U, 3U, 64U, 4096U}) {
        for (const crlf_case& c : cases) {
            const scan_result result = scanned_in_blocks(c.text, block_size);
            EXPECT_EQ(result.status, scan_status::finished);
            EXPECT_EQ(result.crlf_lines, c.crlf_lines)
                << "block of " << block_size << ", text of " << c.text.size() << ": "
                << testing::PrintToString(c.text);
        }
    }
}

}  // namespace
