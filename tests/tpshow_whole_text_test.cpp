// SPDX-License-Identifier: MIT
// tpshow's text held whole in-process: the check that reads a text fitting the room into it.
#include <gtest/gtest.h>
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

using tpshow_tests::shuffled;
using tpshow_tests::string_starts;

TEST(check_keeping_text, reads_a_text_that_fits_the_room_into_it)
{
    static index_check_memory memory;
    const std::string text = random_text(100000, 5) + std::string(600000, 0x41);  // three blocks of the check
    const std::vector<std::uint32_t> entries = shuffled(string_starts(text), 3);
    const std::string tp_file = tp_file_bytes(static_cast<std::uint16_t>(entries.size()), entries);
    const std::span<const unsigned char> table(reinterpret_cast<const unsigned char*>(tp_file.data()),
                                               tp_file.size());
    const pair_index index{table, static_cast<std::uint16_t>(entries.size())};
    std::vector<window_run> runs(entries.size());
    for (const std::size_t room_size : {text.size() - 1, text.size(), text.size() + 4096}) {
        const int fd = memory_file(text);
        std::vector<unsigned char> room_bytes(room_size);
        gather_room room{room_bytes, runs};
        EXPECT_EQ(check_keeping_text(fd, index, memory, text.size(), room).value().kind,
                  verdict_kind::matches);
        EXPECT_EQ(room.holds_text, room_size >= text.size()) << room_size;
        if (room.holds_text) {
            EXPECT_EQ(room.held, text.size());
            EXPECT_EQ(std::string(room_bytes.begin(), room_bytes.begin() + static_cast<long>(text.size())),
                      text);
        }
        close_descriptor(fd);
    }
    // A text that grew past the room since its size was taken is checked whole, not held.
    const int fd = memory_file(text);
    std::vector<unsigned char> room_bytes(text.size() - 10);
    gather_room room{room_bytes, runs};
    EXPECT_EQ(check_keeping_text(fd, index, memory, text.size() - 10, room).value().kind,
              verdict_kind::matches);
    EXPECT_FALSE(room.holds_text);
    close_descriptor(fd);
}

}  // namespace
