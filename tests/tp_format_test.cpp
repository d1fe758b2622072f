// SPDX-License-Identifier: MIT
#include <array>
#include <gtest/gtest.h>

#include "tp_format.h"

namespace {

TEST(word_codec, low_byte_first_and_back_for_every_word)
{
    for (std::uint32_t value = 0; value <= 0xFFFF; ++value) {
        std::array<unsigned char, 2> bytes{};
        write_word(bytes.data(), static_cast<std::uint16_t>(value));
        ASSERT_EQ(bytes[0], value & 0xFF);
        ASSERT_EQ(bytes[1], value >> 8);
        ASSERT_EQ(read_word(bytes.data()), value);
    }
}

TEST(entry_codec, low_word_then_high_word_the_same_bytes_as_a_little_endian_value)
{
    struct entry_case {
        std::uint32_t value;
        std::array<unsigned char, 4> bytes;
    };
    const entry_case cases[] = {
        {0, {0, 0, 0, 0}},
        {65535, {0xFF, 0xFF, 0, 0}},
        {65536, {0, 0, 1, 0}},
        {0x0A0B0C0D, {0x0D, 0x0C, 0x0B, 0x0A}},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const entry_case& c : cases) {
        std::array<unsigned char, 4> bytes{};
        write_entry(bytes.data(), c.value);
        EXPECT_EQ(bytes, c.bytes) << c.value;
        EXPECT_EQ(entry_value(c.bytes.data()), c.value);
    }
    const std::array<unsigned char, 2> count = {0x34, 0x12};
    EXPECT_EQ(count_value(count.data()), 0x1234);
}

TEST(entry_position, is_computed_in_32_bits_past_16)
{
    EXPECT_EQ(entry_position(0), 2U);
    EXPECT_EQ(entry_position(16383), 65534U);
    EXPECT_EQ(entry_position(16384), 65538U);
    EXPECT_EQ(entry_position(65534), 262138U);
    EXPECT_EQ(tp_file_size(65535), 262142U);
}

// What tpbuild takes for an index given as its input.
TEST(has_tp_file_shape, only_2_plus_4_times_a_count_of_at_least_one)
{
    struct shape_case {
        std::uint64_t size;
        std::array<unsigned char, 2> first_two;
        bool shaped;
    };
    const shape_case cases[] = {
        {6, {1, 0}, true},
        {10, {2, 0}, true},
        {262142, {0xFF, 0xFF}, true},
        {2 + 4 * 0x6854, {'T', 'h'}, true},  // a text that happens to fit
        {2, {0, 0}, false},  // an index of no strings is too small to tell from a text
        {5, {1, 0}, false},
        {7, {1, 0}, false},
        {6, {2, 0}, false},
        {6, {1, 1}, false},  // the count is little-endian: 257
        {1030, {1, 1}, true},
        {6 + 4 * 0x6854, {'T', 'h'}, false},
        {0, {0, 0}, false},
    };
    for (const shape_case& c : cases)
        EXPECT_EQ(has_tp_file_shape(c.size, c.first_two.data()), c.shaped)
            << c.size << " bytes, " << int{c.first_two[0]} << " " << int{c.first_two[1]};
}

TEST(is_tp_file_size, only_2_plus_4_times_1_to_65535)
{
    const std::uint64_t sizes[] = {6, 10, 14, 262138, 262142};
    for (const std::uint64_t size : sizes)
        EXPECT_TRUE(is_tp_file_size(size)) << size;
    const std::uint64_t others[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 262140, 262146, 262143, 1ULL << 40};
    for (const std::uint64_t size : others)
        EXPECT_FALSE(is_tp_file_size(size)) << size;
}

}  // namespace
