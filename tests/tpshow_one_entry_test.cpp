// SPDX-License-Identifier: MIT
// tpshow's one entry in-process: the reading of one string and its copy through blocks of
// every size that can split it.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "files.h"
#include "one_entry.h"
#include "pairs.h"
#include "test_support.h"
#include "tpshow_unit_helpers.h"

namespace {

using tpshow_tests::copied;
using tpshow_tests::shuffled;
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

// The check of a text's end that each pair of several gets: the largest entry, wherever
// the table holds it and however many entries come before it, must begin the text's last
// string. A string appended, or one cut or inserted before the last, is refused with the
// whole verdict, after the pair's names when it is one of several.
TEST(check_text_end, takes_the_largest_entry_anywhere_in_the_table_for_the_last_string)
{
    static show_memory memory;
    for (const std::uint32_t count : {1U, 2U, 15U, 16U, 17U, 33U, 200U}) {
        std::string text;
        for (std::uint32_t k = 0; k < count; ++k)
            text += (k > 0 ? "\f" : "") + std::string(1 + k % 3, 'a');
        const std::vector<std::uint32_t> starts = string_starts(text);
        const std::string appended = text + "\fmore";
        const std::string cut = text.substr(1);
        for (unsigned seed = 0; seed < 6; ++seed) {
            const std::vector<std::uint32_t> entries = seed == 0 ? starts : shuffled(starts, seed);
            const std::string tp_file = tp_file_bytes(static_cast<std::uint16_t>(count), entries);
            text_pair pair;
            pair.text_name = "t";
            pair.tp_name = "t.tp";
            pair.named = seed % 2 == 1;
            pair.index = {std::span(reinterpret_cast<const unsigned char*>(tp_file.data()), tp_file.size()),
                          static_cast<std::uint16_t>(count)};
            const std::string label = pair.named ? "t, t.tp: " : "";
            struct text_case {
                const std::string& text;
                int status;
                std::string err;
            };
            const text_case cases[] = {
                {text, 0, ""},
                {appended, 4,
                 label + "string count does not match the text: " + std::to_string(count) + " in the index, "
                     + std::to_string(count + 1) + " in the text\n"},
            };
            for (const text_case& c : cases) {
                pair.files.text = memory_file(c.text);
                std::FILE* err = scratch_stream();
                EXPECT_EQ(check_text_end(pair, memory, err), c.status) << count << " strings, seed " << seed;
                EXPECT_EQ(stream_text(err), c.err) << count << " strings, seed " << seed;
                std::fclose(err);
                close_descriptor(pair.files.text);
            }
            if (count > 1) {
                pair.files.text = memory_file(cut);
                std::FILE* err = scratch_stream();
                EXPECT_EQ(check_text_end(pair, memory, err), 4)
                    << count << " strings, seed " << seed << ", cut";
                EXPECT_TRUE(stream_text(err).starts_with(label)) << count << " strings, seed " << seed;
                std::fclose(err);
                close_descriptor(pair.files.text);
            }
        }
    }
}

}  // namespace
