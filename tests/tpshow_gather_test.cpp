// SPDX-License-Identifier: MIT
// tpshow's gathering in-process: the copies of every string through blocks and rooms of
// every size that can split them, against a plain reading, and the copies a changed text
// or a failed write stops.
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "gather.h"
#include "index_check.h"
#include "pair_files.h"
#include "test_support.h"
#include "tp_format.h"
#include "tpshow_unit_helpers.h"
#include "whole_text.h"

namespace {

using tpshow_tests::copied;
using tpshow_tests::shuffled;
using tpshow_tests::string_starts;

// Every string in the order of a shuffled table, as run_tpshow writes them after a check
// that found the table matching, through a block of `block_size` bytes and a room of
// `room_size` that gathers them; with `read_once`, the check reads a text that fits the
// room into it.
std::string every_string(const std::string& text, const std::vector<std::uint32_t>& entries,
                         std::size_t block_size, std::size_t room_size = 0, bool read_once = false)
{
    static index_check_memory memory;
    const std::string tp_file = tp_file_bytes(static_cast<std::uint16_t>(entries.size()), entries);
    const std::span<const unsigned char> table(reinterpret_cast<const unsigned char*>(tp_file.data()),
                                               tp_file.size());
    const int fd = memory_file(text);
    const pair_index index{table, static_cast<std::uint16_t>(entries.size())};
    std::vector<unsigned char> room_bytes(room_size, 0xEE);
    std::vector<window_run> runs(entries.size());
    gather_room room{room_bytes, runs};
    const std::optional<index_verdict> verdict = read_once
        ? check_keeping_text(fd, index, memory, text.size(), room)
        : check_index(fd, table, index.count, memory);
    EXPECT_EQ(verdict.value().kind, verdict_kind::matches);
    EXPECT_EQ(room.holds_text, read_once && text.size() <= room_size);
    std::vector<std::uint32_t> lengths(entries.size());
    string_lengths(memory, index.count, lengths);
    std::string out = copied(fd, block_size, [&](string_output& output) {
        return write_every_string({index, lengths, output.text_as_checked.size}, room, output);
    });
    close_descriptor(fd);
    return out;
}

// Texts each its own test, so that a run in shards (the emulated hosts') spreads them.
std::vector<std::string> texts_to_follow()
{
    return {"",
            "\f",
            "abc",
            "a\fb\f\fc",
            "\f\f\f\f\f",
            "\f\r\n\x1A\f",
            random_text(1000, 7),
            random_text(5000, 8)};
}

class write_every_string_following : public testing::TestWithParam<std::size_t> { };

TEST_P(write_every_string_following, the_table_whatever_the_block_size)
{
    const std::string text = texts_to_follow().at(GetParam());
    for (unsigned round = 0; round < 4; ++round) {
        // Round 0 keeps text order: the whole text in one range.
        const std::vector<std::uint32_t> entries
            = round == 0 ? string_starts(text) : shuffled(string_starts(text), round);
        const std::string expected = strings_through(text, entries);
        for (const std::size_t block_size : {1U, 2U, 3U, 64U, 4096U}) {
            // The text past 4096 bytes is there for the block of 4096. Blocks of a few bytes
            // are had on the shorter texts: on this one they would only make a read of every
            // byte or two, each a call to the emulator's server under Wine.
            if (block_size < 64 && text.size() > 4096)
                continue;
            EXPECT_EQ(every_string(text, entries, block_size), expected)
                << "block of " << block_size << ", text of " << text.size() << ", round " << round;
        }
    }
}

// Strings gathered through rooms smaller than the text, so that windows and the strings
// read together end anywhere, and larger, read once by the check; the text fits the room,
// fills it to the byte, or runs one byte past its end.
std::vector<std::string> texts_to_gather()
{
    std::vector<std::string> texts = {"", "\f", "a\fb\f\fc", "\f\f\f\f\f", random_text(2000, 9)};
    std::string long_strings;
    for (int k = 0; k < 40; ++k)
        long_strings
            += std::string(static_cast<std::size_t>(37 * k % 300), static_cast<char>('a' + k % 26)) + '\f';
    texts.push_back(long_strings);
    texts.push_back(long_strings + "the last string, without a separator after it");
    return texts;
}

class write_every_string_gathering : public testing::TestWithParam<std::size_t> { };

TEST_P(write_every_string_gathering, the_same_strings_through_any_room)
{
    const std::string text = texts_to_gather().at(GetParam());
    for (unsigned round = 0; round < 3; ++round) {
        const std::vector<std::uint32_t> entries
            = round == 0 ? string_starts(text) : shuffled(string_starts(text), round + 10);
        const std::string expected = strings_through(text, entries);
        struct gather_case {
            std::size_t block;
            std::size_t room;
            bool read_once;
        };
        const std::size_t one_less = text.size() - std::min<std::size_t>(text.size(), 1);
        // A block shorter than the strings, so that reads end inside them: 3 bytes on the
        // short texts, 17 on those of thousands of bytes, whose strings run to 300 (a read
        // of every 3 bytes of them costs minutes under the emulators and finds nothing new).
        const std::size_t small = text.size() > 1000 ? 17 : 3;
        const gather_case cases[] = {
            {small, 0, false},        {small, 5, false},
            {small, 64, false},       {small, 700, false},
            {64, 0, false},           {64, 5, false},
            {64, 64, false},          {64, 700, false},
            {4096, 0, false},         {4096, 5, false},
            {4096, 64, false},        {4096, 700, false},
            {small, one_less, true},  {small, text.size(), true},
            {300, text.size(), true}, {300, text.size() + 1, true},
        };
        for (const gather_case& c : cases) {
            EXPECT_EQ(every_string(text, entries, c.block, c.room, c.read_once), expected)
                << "block of " << c.block << ", room of " << c.room << ", read once " << c.read_once
                << ", text of " << text.size() << ", round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(texts, write_every_string_following,
                         testing::Range(std::size_t{0}, texts_to_follow().size()));
INSTANTIATE_TEST_SUITE_P(texts, write_every_string_gathering,
                         testing::Range(std::size_t{0}, texts_to_gather().size()));

// A text rewritten in its own size, with times that tell nothing (a file system of whole
// seconds, or times put back): every string must still end where the index says, or
// nothing of it goes out. What went out before the change was met is the index's own.
TEST(write_every_string, shows_nothing_that_the_index_does_not_delimit)
{
    static index_check_memory memory;
    const std::string checked = "one\ftwo\fthree";
    const std::string tp_file = tp_file_bytes(3, {8, 0, 4});
    const std::span<const unsigned char> table(reinterpret_cast<const unsigned char*>(tp_file.data()),
                                               tp_file.size());
    const pair_index index{table, 3};
    const int checked_fd = memory_file(checked);
    ASSERT_EQ(check_index(checked_fd, table, 3, memory).value().kind, verdict_kind::matches);
    close_descriptor(checked_fd);
    std::vector<std::uint32_t> lengths(3);
    string_lengths(memory, 3, lengths);
    const std::string shown_when_unchanged = "three\fone\ftwo";

    struct rewrite_case {
        const char* name;
        std::size_t at;
        char byte;
    };
    const rewrite_case cases[] = {
        {"a separator moved into a string", 2, '\f'},
        {"a separator gone", 7, '-'},
        {"a separator inside the last string", 10, '\f'},
        {"a separator inside the first string", 1, '\f'},
    };
    for (const rewrite_case& rewrite : cases) {
        std::string text = checked;
        text[rewrite.at] = rewrite.byte;
        const int fd = memory_file(text);
        for (const std::size_t block_size : {1U, 2U, 3U, 64U}) {
            for (const std::size_t room_size : {0U, 4U, 64U}) {
                std::vector<window_run> runs(3);
                std::vector<unsigned char> room_bytes(room_size);
                gather_room room{room_bytes, runs};
                const std::string out = copied(
                    fd, block_size,
                    [&](string_output& output) {
                        return write_every_string({index, lengths, output.text_as_checked.size}, room,
                                                  output);
                    },
                    copy_end::text_changed);
                EXPECT_EQ(out, shown_when_unchanged.substr(0, out.size()))
                    << rewrite.name << ", block of " << block_size << ", room of " << room_size;
            }
        }
        close_descriptor(fd);
    }
}

// A text that grew or shrank since the check shows nothing more.
TEST(write_every_string, a_text_of_another_size_shows_nothing_more)
{
    static index_check_memory memory;
    const scratch_dir dir;
    const std::string tp_file = tp_file_bytes(2, {3, 0});
    const std::span<const unsigned char> table(reinterpret_cast<const unsigned char*>(tp_file.data()),
                                               tp_file.size());
    const pair_index index{table, 2};
    for (const std::string& text : {std::string("ab\fcdef"), std::string("ab\fc")}) {
        write_file(dir / "text", "ab\fcd");
        const int fd = open_for_reading((dir / "text").c_str(), read_opening::at_once);
        ASSERT_GE(fd, 0);
        std::FILE* out = scratch_stream();
        std::vector<unsigned char> block(64);
        string_output output;
        ASSERT_TRUE(start_output(fd, block, out, output));
        ASSERT_EQ(check_index(fd, table, 2, memory).value().kind, verdict_kind::matches);
        std::vector<std::uint32_t> lengths(2);
        string_lengths(memory, 2, lengths);
        write_file(dir / "text", text);  // in place: the same file
        std::vector<window_run> runs(2);
        gather_room room{{}, runs};
        EXPECT_EQ(write_every_string({index, lengths, output.text_as_checked.size}, room, output),
                  copy_end::text_changed)
            << text;
        EXPECT_EQ(stream_text(out), "") << text;
        std::fclose(out);
        close_file(fd);
    }
}

// Every string into a stream that takes no write: the copy ends there, whether the block
// goes out full midway or once at the end, the strings gathered from the text that the
// room holds or read a window at a time.
TEST(write_every_string, stops_at_a_failed_write)
{
    static index_check_memory memory;
    const scratch_dir dir;
    write_file(dir / "out", "");
    const std::string text = "abc\fdef\fgh";
    const std::string tp_file = tp_file_bytes(3, {8, 0, 4});
    const std::span<const unsigned char> table(reinterpret_cast<const unsigned char*>(tp_file.data()),
                                               tp_file.size());
    const pair_index index{table, 3};
    for (const bool read_once : {false, true}) {
        for (const std::size_t block_size : {2U, 64U}) {
            const std::string where
                = "block of " + std::to_string(block_size) + (read_once ? ", the text in the room" : "");
            const int fd = memory_file(text);
            std::FILE* read_only = std::fopen((dir / "out").c_str(), "r");
            ASSERT_NE(read_only, nullptr);
            std::vector<unsigned char> block(block_size);
            string_output output;
            ASSERT_TRUE(start_output(fd, block, read_only, output));
            std::vector<unsigned char> room_bytes(read_once ? 64 : 0);
            std::vector<window_run> runs(3);
            gather_room room{room_bytes, runs};
            const std::optional<index_verdict> verdict = read_once
                ? check_keeping_text(fd, index, memory, text.size(), room)
                : check_index(fd, table, index.count, memory);
            ASSERT_TRUE(verdict.has_value()) << where;
            ASSERT_EQ(verdict->kind, verdict_kind::matches) << where;
            EXPECT_EQ(room.holds_text, read_once) << where;
            std::vector<std::uint32_t> lengths(3);
            string_lengths(memory, 3, lengths);
            EXPECT_EQ(write_every_string({index, lengths, output.text_as_checked.size}, room, output),
                      copy_end::write_failed)
                << where;
            std::fclose(read_only);
            close_descriptor(fd);
        }
    }
}

}  // namespace
