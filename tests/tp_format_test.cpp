// SPDX-License-Identifier: MIT
#include <array>
#include <gtest/gtest.h>

#include "tp_format.h"
#include "wide_format.h"

namespace {

// Pins the bytes of both index layouts: classic, with a 2-byte count and 4-byte entries, and wide,
// with a 16-byte header and 8-byte entries. The codecs are checked first, then the formulas for
// positions and sizes, then the functions that tell from a size and the first bytes which layout a
// file has. A wide header begins with a zero word, which read as a classic count is 0 and never
// accepted, so the two layouts cannot be mistaken for each other.
TEST(word_codec, low_byte_first_and_back_for_every_word)
{
    // The counter is wider than the word it tests: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would not end.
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
    // 65535 is the last value that fits in the low word alone; 65536 leaves that word 0 and puts 1
    // in the high word, which gives the bytes 0, 0, 1, 0.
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
        // Reads the bytes of the table, not those just written, so that a matching mistake in
        // writer and reader cannot cancel out.
        EXPECT_EQ(entry_value(c.bytes.data()), c.value);
    }
    const std::array<unsigned char, 2> count = {0x34, 0x12};
    EXPECT_EQ(count_value(count.data()), 0x1234);
}

TEST(entry_position, is_computed_in_32_bits_past_16)
{
    // A position is 2 + 4 × index. Index 16383 gives 65534, the last that fits in 16 bits; index
    // 16384 gives 65538, which cut to 16 bits would be 2, the place of the first entry.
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
    // 'T' is 0x54 and 'h' is 0x68, so the text's first bytes read as the count 0x6854, and only a
    // size of exactly 2 + 4 times that fits. The bytes {1, 1} read as 257, hence 6 bytes fail and
    // 2 + 4 × 257 = 1030 pass.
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
    // 262140 is not 2 more than a multiple of 4; 262146 is, but would need a count of 65536, one
    // more than the count word can hold.
    const std::uint64_t others[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 262140, 262146, 262143, 1ULL << 40};
    for (const std::uint64_t size : others)
        EXPECT_FALSE(is_tp_file_size(size)) << size;
}

}  // namespace

namespace {

TEST(wide_codec, eight_bytes_lowest_first_and_back)
{
    struct value_case {
        std::uint64_t value;
        std::array<unsigned char, 8> bytes;
    };
    const value_case cases[] = {
        {0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0xFFFF'FFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {0x1'0000'0000, {0, 0, 0, 0, 1, 0, 0, 0}},
        {0x0102'0304'0506'0708, {8, 7, 6, 5, 4, 3, 2, 1}},
        {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const value_case& c : cases) {
        std::array<unsigned char, 8> bytes{};
        write_wide_value(bytes.data(), c.value);
        EXPECT_EQ(bytes, c.bytes) << c.value;
        EXPECT_EQ(read_wide_value(c.bytes.data()), c.value);
    }
}

TEST(wide_header, is_a_zero_word_the_signature_and_the_count)
{
    std::array<unsigned char, 16> header{};
    write_wide_header(header.data(), 0x0102'0304'0506'0708);
    const std::array<unsigned char, 16> expected
        = {0, 0, 'T', 'P', 'W', 'I', 'D', 'E', 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(header, expected);
    // 16 bytes of header and 8 for each entry: one string makes 24.
    EXPECT_EQ(wide_file_size(1), 24U);
    EXPECT_EQ(wide_entry_position(65536), 16U + 8U * 65536U);
}

// Every shape a file can have: classic by its size, wide by its header and size,
// anything else neither.
TEST(shape_of_tp_file, tells_classic_wide_and_neither)
{
    const auto wide = [](std::uint64_t count) {
        std::array<unsigned char, 16> header{};
        write_wide_header(header.data(), count);
        return header;
    };
    std::array<unsigned char, 16> bad_signature = wide(3);
    // Byte 7 is the last letter of the signature, so a reader that compared fewer letters would
    // still take this header for a wide one.
    bad_signature[7] = 'e';
    std::array<unsigned char, 16> classic_three{3, 0};
    std::array<unsigned char, 16> zero_count = wide(0);
    std::array<unsigned char, 16> huge_count = wide(max_wide_strings + 1);
    struct shape_case {
        std::uint64_t size;
        std::array<unsigned char, 16> head;
        std::size_t head_size;
        tp_layout layout;
        std::uint64_t count;
    };
    // Three strings take 2 + 4 × 3 = 14 bytes classic and 16 + 8 × 3 = 40 wide. A size of 18 would
    // need a classic count of 4. The zero count fits its size of 16 exactly and is still refused,
    // and so is a good header of which only 15 bytes are given.
    const shape_case cases[] = {
        {14, classic_three, 2, tp_layout::classic, 3},
        {14, classic_three, 14, tp_layout::classic, 3},
        {18, classic_three, 16, tp_layout::neither, 0},
        {40, wide(3), 16, tp_layout::wide, 3},
        {24, wide(1), 16, tp_layout::wide, 1},
        {48, wide(3), 16, tp_layout::neither, 0},
        {40, bad_signature, 16, tp_layout::neither, 0},
        {16, zero_count, 16, tp_layout::neither, 0},
        {UINT64_MAX, huge_count, 16, tp_layout::neither, 0},
        {40, wide(3), 15, tp_layout::neither, 0},
        {0, {}, 0, tp_layout::neither, 0},
    };
    for (const shape_case& c : cases) {
        // The array always has 16 bytes; the span is cut to head_size so that a case can stand for
        // a shorter read.
        const tp_shape shape = shape_of_tp_file(c.size, std::span(c.head.data(), c.head_size));
        EXPECT_EQ(shape.layout, c.layout) << c.size;
        EXPECT_EQ(shape.count, c.count) << c.size;
    }
}

TEST(entry_codec, in_either_layout)
{
    const std::array<unsigned char, 8> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    // Both calls get the same eight bytes; the classic one must stop after four.
    EXPECT_EQ(entry_value_in(tp_layout::classic, bytes.data()), 0x0403'0201U);
    EXPECT_EQ(entry_value_in(tp_layout::wide, bytes.data()), 0x0807'0605'0403'0201U);
    EXPECT_EQ(entry_offset_in(tp_layout::classic, 5), 22U);
    EXPECT_EQ(entry_offset_in(tp_layout::wide, 5), 56U);
    // Both limits have to hold: a count of at most 65535 and a second argument that fits in 32
    // bits. Each of the two failing cases breaks one limit by the smallest step.
    EXPECT_TRUE(classic_layout_holds(65535, 0xFFFF'FFFF));
    EXPECT_FALSE(classic_layout_holds(65536, 10));
    EXPECT_FALSE(classic_layout_holds(2, 0x1'0000'0000));
}

}  // namespace
