// SPDX-License-Identifier: MIT
// tpshow's passes over a text it does not hold, in-process: every string of tables of
// both layouts through rooms and blocks small enough that strings cross every edge, a
// string longer than the room, and a text changed since its check in the same size.
#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <vector>

#include "files.h"
#include "gather.h"
#include "index_check.h"
#include "indexed_strings.h"
#include "pair_files.h"
#include "test_support.h"
#include "text_passes.h"
#include "tp_format.h"
#include "tpshow_unit_helpers.h"

namespace {

using tpshow_tests::copied;
using tpshow_tests::shuffled;
using tpshow_tests::string_starts;

// Every string of the text `checked` through a classic table of `entries`, checked whole,
// then written by passes through a room of `room_size` bytes and a block of `block_size`,
// from the text as it is `now` (the same but for the cases that change it after the check).
std::string passed(const std::string& checked, const std::vector<std::uint32_t>& entries,
                   std::size_t room_size, std::size_t block_size, const std::string& now, copy_end expected)
{
    static index_check_memory memory;
    const auto count = static_cast<std::uint16_t>(entries.size());
    const std::string tp_file = tp_file_bytes(count, entries);
    const std::span<const unsigned char> table(reinterpret_cast<const unsigned char*>(tp_file.data()),
                                               tp_file.size());
    const int checked_fd = memory_file(checked);
    EXPECT_EQ(check_index(checked_fd, table, count, memory).value().kind, verdict_kind::matches);
    close_descriptor(checked_fd);
    std::vector<std::uint32_t> lengths(count);
    string_lengths(memory, count, lengths);
    const pair_index index{table, count};
    std::vector<std::uint32_t> places(std::max<std::size_t>(1, count / 3));
    std::vector<unsigned char> room(room_size, 0xEE);
    const int fd = memory_file(now);
    std::string out = copied(
        fd, block_size,
        [&](string_output& output) {
            const indexed_strings strings{index, lengths, checked.size(), nullptr,
                                          std::span<const numbered_entry>(memory.entries, count)};
            return write_every_string_in_passes(strings, strings.sorted, places, room, output);
        },
        expected);
    close_descriptor(fd);
    return out;
}

TEST(write_every_string_in_passes, gives_the_strings_of_a_plain_reading_through_any_room_and_block)
{
    std::string long_strings;
    for (int k = 0; k < 60; ++k)
        long_strings
            += std::string(static_cast<std::size_t>(k * 7 % 40), static_cast<char>('a' + k % 26)) + '\f';
    const std::string texts[] = {"",           "\f",
                                 "abc",        "a\fb\f\fc",
                                 "\f\f\f\f\f", random_text(3000, 21),
                                 long_strings, long_strings + "the last string"};
    for (const std::string& text : texts) {
        for (unsigned round = 0; round < 3; ++round) {
            const std::vector<std::uint32_t> entries
                = round == 0 ? string_starts(text) : shuffled(string_starts(text), round + 20);
            const std::string expected = strings_through(text, entries);
            for (const std::size_t room : {8U, 50U, 700U, 100000U}) {
                for (const std::size_t block : {1U, 3U, 64U, 4096U}) {
                    if (block < 64 && text.size() > 1000)
                        continue;  // a read of every byte or two finds nothing new there
                    EXPECT_EQ(passed(text, entries, room, block, text, copy_end::complete), expected)
                        << "room " << room << ", block " << block << ", text of " << text.size() << ", round "
                        << round;
                }
            }
        }
    }
}

// A text rewritten in its own size after the check: a pass meets a separator where the
// table has none, or none where it has one, and nothing more goes out.
TEST(write_every_string_in_passes, shows_nothing_that_the_index_does_not_delimit)
{
    const std::string checked = "one\ftwo\fthree\ffour";
    const std::vector<std::uint32_t> entries = {8, 0, 14, 4};
    struct rewrite_case {
        const char* name;
        std::size_t at;
        char byte;
    };
    const rewrite_case cases[] = {
        {"a separator moved into a string", 2, '\f'},
        {"a separator gone", 7, '-'},
        {"a separator inside the last string", 16, '\f'},
    };
    for (const rewrite_case& rewrite : cases) {
        std::string text = checked;
        text[rewrite.at] = rewrite.byte;
        for (const std::size_t room : {6U, 100U}) {
            for (const std::size_t block : {2U, 64U}) {
                const std::string out = passed(checked, entries, room, block, text, copy_end::text_changed);
                EXPECT_EQ(out, strings_through(checked, entries).substr(0, out.size()))
                    << rewrite.name << ", room " << room << ", block " << block;
            }
        }
    }
    // A text shorter than it was: the pass reads short.
    EXPECT_EQ(passed(checked, entries, 100, 64, checked.substr(0, 10), copy_end::text_changed), "");
}

TEST(passes_pay, when_the_passes_read_less_than_a_read_a_string)
{
    EXPECT_TRUE(passes_pay(1000000, 21000000, 16U << 20U, 256U << 10U));
    EXPECT_FALSE(passes_pay(65535, std::uint64_t{1} << 30U, 16U << 20U, 256U << 10U));
    EXPECT_FALSE(passes_pay(200, 20000000, 16U << 20U, 256U << 10U));
    EXPECT_FALSE(passes_pay(1000000, 21000000, 100, 256U << 10U));  // a room smaller than a block
}

}  // namespace
