// SPDX-License-Identifier: MIT
// tpshow's pieces in-process: the entry argument, the start check, and the copies of
// strings through blocks of every size that can split them, against a plain reading.
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "index_check.h"
#include "show_strings.h"
#include "test_support.h"
#include "tp_format.h"

namespace {

std::vector<std::uint32_t> string_starts(const std::string& text)
{
    std::vector<std::uint32_t> starts = {0};
    for (std::size_t at = 0; at < text.size(); ++at)
        if (text[at] == '\f')
            starts.push_back(static_cast<std::uint32_t>(at + 1));
    return starts;
}

std::string string_at(const std::string& text, std::uint32_t position)
{
    const std::size_t end = text.find('\f', position);
    return text.substr(position, end == std::string::npos ? std::string::npos : end - position);
}

std::vector<std::uint32_t> shuffled(std::vector<std::uint32_t> entries, unsigned seed)
{
    std::mt19937 generator(seed);
    std::shuffle(entries.begin(), entries.end(), generator);
    return entries;
}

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

TEST(check_string_start, at_the_start_after_a_separator_or_at_the_end)
{
    const std::string text = "ab\fc\f";
    const int fd = memory_file(text);
    const start_check expected[]
        = {start_check::begins,    start_check::no_string, start_check::no_string, start_check::begins,
           start_check::no_string, start_check::begins,    start_check::no_string};
    for (std::uint32_t position = 0; position < std::size(expected); ++position)
        EXPECT_EQ(check_string_start(fd, position), expected[position]) << "byte " << position;
    EXPECT_EQ(check_string_start(fd, 0xFFFF'FFFFU), start_check::no_string);
    close_descriptor(fd);
}

// The output of one copy, through a block of `block_size` bytes.
template <typename copy>
std::string copied(std::size_t block_size, copy&& run, copy_end expected = copy_end::complete)
{
    std::FILE* out = std::tmpfile();
    std::vector<unsigned char> block(block_size, 0xEE);
    string_output output = start_output(block, out);
    EXPECT_EQ(run(output), expected);
    std::string bytes = stream_text(out);
    std::fclose(out);
    return bytes;
}

TEST(write_one_string, copies_the_string_alone_whatever_the_block_size)
{
    const std::string text = "first\f\fthird string, longer than a block\f" + random_text(300, 3);
    const int fd = memory_file(text);
    for (const std::size_t block_size : {1U, 2U, 3U, 7U, 64U, 4096U}) {
        for (const std::uint32_t start : string_starts(text)) {
            const std::string out = copied(
                block_size, [&](string_output& output) { return write_one_string(fd, start, output); });
            EXPECT_EQ(out, string_at(text, start)) << "block of " << block_size << ", string at " << start;
        }
    }
    close_descriptor(fd);
}

TEST(copy_range, takes_separators_along_and_stops_at_the_end_of_the_text)
{
    const std::string text = "ab\fcd\fef";
    const int fd = memory_file(text);
    for (const std::size_t block_size : {1U, 2U, 5U, 64U}) {
        const auto range = [&](std::uint64_t start, std::uint64_t length) {
            return copied(block_size, [&](string_output& output) {
                const copy_end end = copy_range(fd, start, length, output);
                return end == copy_end::complete && !flush_output(output) ? copy_end::write_failed : end;
            });
        };
        EXPECT_EQ(range(0, 5), "ab\fcd");
        EXPECT_EQ(range(3, whole_string), "cd\fef");
        EXPECT_EQ(range(6, 100), "ef");
        EXPECT_EQ(range(8, 0), "");
    }
    close_descriptor(fd);
}

// Every string in the order of a shuffled table, as run_tpshow writes them after a check
// that found the table matching.
std::string every_string(const std::string& text, const std::vector<std::uint32_t>& entries,
                         std::size_t block_size)
{
    static index_check_memory memory;
    const std::string tp_file = tp_file_bytes(static_cast<std::uint16_t>(entries.size()), entries);
    const std::span<const unsigned char> table(reinterpret_cast<const unsigned char*>(tp_file.data()),
                                               tp_file.size());
    const int fd = memory_file(text);
    const pair_index index{table, static_cast<std::uint16_t>(entries.size())};
    EXPECT_EQ(check_index(fd, table, index.count, memory).kind, verdict_kind::matches);
    std::vector<std::uint32_t> lengths(entries.size());
    string_lengths(memory, index.count, lengths);
    std::string out = copied(
        block_size, [&](string_output& output) { return write_every_string(fd, index, lengths, output); });
    close_descriptor(fd);
    return out;
}

TEST(write_every_string, follows_the_table_whatever_the_block_size)
{
    const std::vector<std::string> texts = {"",
                                            "\f",
                                            "abc",
                                            "a\fb\f\fc",
                                            "\f\f\f\f\f",
                                            "\f\r\n\x1A\f",
                                            random_text(1000, 7),
                                            random_text(5000, 8)};
    for (const std::string& text : texts) {
        for (unsigned round = 0; round < 4; ++round) {
            // Round 0 keeps text order: the whole text in one range.
            const std::vector<std::uint32_t> entries
                = round == 0 ? string_starts(text) : shuffled(string_starts(text), round);
            std::string expected;
            for (std::size_t k = 0; k < entries.size(); ++k) {
                if (k > 0)
                    expected += '\f';
                expected += string_at(text, entries[k]);
            }
            for (const std::size_t block_size : {1U, 2U, 3U, 64U, 4096U})
                EXPECT_EQ(every_string(text, entries, block_size), expected)
                    << "block of " << block_size << ", text of " << text.size() << ", round " << round;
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
    ASSERT_EQ(check_index(fd, table, 4, memory).kind, verdict_kind::matches);
    std::vector<std::uint32_t> lengths(4);
    string_lengths(memory, 4, lengths);
    EXPECT_EQ(lengths, (std::vector<std::uint32_t>{0, 1, runs_to_text_end, 2}));
    close_descriptor(fd);
}

TEST(write_every_string, stops_at_a_failed_write)
{
    const scratch_dir dir;
    write_file(dir / "out", "");
    std::FILE* read_only = std::fopen((dir / "out").c_str(), "r");
    ASSERT_NE(read_only, nullptr);
    const int fd = memory_file("abc\fdef");
    std::vector<unsigned char> block(2);
    string_output output = start_output(block, read_only);
    EXPECT_EQ(write_one_string(fd, 4, output), copy_end::write_failed);
    std::fclose(read_only);
    close_descriptor(fd);
}

}  // namespace
