// SPDX-License-Identifier: MIT
#include <array>
#include <gtest/gtest.h>

#include "test_support.h"
#include "tp_format.h"
#include "word_stream.h"

namespace {

// Tests a stream that moves 16-bit little-endian words through a caller-sized buffer over a file
// descriptor, and the arithmetic for entry positions. The tests build an in-memory file, attach a
// stream with a small buffer, then check returned values, the stream's failed flag or the bytes
// that reached the file. Buffer sizes are chosen to force or avoid refills and flushes. The error
// tests call reset_faults first, then pass faulty_ops so that a chosen read, write or seek fails.
// Written words reach the file only on a flush, a seek or a full buffer, so the order of calls
// decides what descriptor_bytes sees.
struct word_case {
    std::string bytes;
    std::uint16_t value;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in failure
// messages, as a decimal number.
void PrintTo(const word_case& c, std::ostream* os)
{
    *os << c.value;
}

class read_word_test : public testing::TestWithParam<word_case> { };

TEST_P(read_word_test, reads_low_byte_first)
{
    const int fd = memory_file(GetParam().bytes);
    std::array<unsigned char, 16> buffer{};
    word_stream stream = make_word_stream(fd, buffer);
    std::uint16_t value = 0;
    ASSERT_TRUE(read_word(stream, value));
    EXPECT_EQ(value, GetParam().value);
    close_descriptor(fd);
}

// The last case has a spare third byte, which must not affect the result: 0x01 and 0x80 give
// 0x8001, which also sets the top bit.
INSTANTIATE_TEST_SUITE_P(values, read_word_test,
                         testing::Values(word_case{bytes_of({0x34, 0x12}), 0x1234},
                                         word_case{bytes_of({0x00, 0x00}), 0},
                                         word_case{bytes_of({0xFF, 0xFF}), 0xFFFF},
                                         word_case{bytes_of({0x01, 0x80, 0x99}), 0x8001}),
                         [](const testing::TestParamInfo<word_case>& param_info) {
                             // GoogleTest needs unique suffixes here, so two cases with the same
                             // value would clash. 0x1234 becomes value_4660.
                             return "value_" + std::to_string(param_info.param.value);
                         });

TEST(read_word, fails_without_setting_the_indicator_when_fewer_than_two_bytes_are_left)
{
    for (const std::string& bytes : {std::string{}, bytes_of({0x07}), bytes_of({1, 2, 3})}) {
        const int fd = memory_file(bytes);
        std::array<unsigned char, 8> buffer{};
        word_stream stream = make_word_stream(fd, buffer);
        std::uint16_t value = 0;
        // Uses up the whole words first: lengths 0, 1 and 3 allow 0, 0 and 1 reads, leaving 0, 1
        // and 1 bytes for the read that must fail.
        for (std::size_t word = 0; word < bytes.size() / 2; ++word)
            ASSERT_TRUE(read_word(stream, value));
        EXPECT_FALSE(read_word(stream, value)) << bytes.size() << " bytes";
        // Running out of data is reported only by the return value; the flag is kept for real I/O
        // errors.
        EXPECT_FALSE(stream.failed);
        close_descriptor(fd);
    }
}

TEST(read_word, reads_words_that_straddle_the_buffer)
{
    const std::string bytes = bytes_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    const int fd = memory_file(bytes);
    std::array<unsigned char, 3> buffer{};  // odd, so every other word straddles a refill
    word_stream stream = make_word_stream(fd, buffer);
    std::uint16_t value = 0;
    for (int word = 0; word < 5; ++word) {
        ASSERT_TRUE(read_word(stream, value));
        // Word 0 is 1 | 2 << 8 = 0x0201 and word 4 is 9 | 10 << 8 = 0x0A09; the shift binds
        // tighter than the or.
        EXPECT_EQ(value, (2 * word + 1) | (2 * word + 2) << 8);
    }
    EXPECT_FALSE(read_word(stream, value));
    close_descriptor(fd);
}

TEST(write_word, writes_low_byte_first_and_an_offset_as_low_then_high_word)
{
    const int fd = memory_file("");
    std::array<unsigned char, 16> buffer{};
    word_stream stream = make_word_stream(fd, buffer);
    const std::uint32_t offset = 0x0A0B0C0D;
    ASSERT_TRUE(write_word(stream, 0x1234));
    ASSERT_TRUE(write_word(stream, 0xFFFF));
    // The low word 0x0C0D goes out as 0D 0C and the high word 0x0A0B as 0B 0A, so the offset as a
    // whole is little-endian too.
    ASSERT_TRUE(write_word(stream, low_word(offset)));
    ASSERT_TRUE(write_word(stream, high_word(offset)));
    ASSERT_TRUE(flush_stream(stream));
    EXPECT_EQ(descriptor_bytes(fd), bytes_of({0x34, 0x12, 0xFF, 0xFF, 0x0D, 0x0C, 0x0B, 0x0A}));
    close_descriptor(fd);
}

TEST(write_word, puts_words_at_the_positions_sought_and_reads_see_them)
{
    const int fd = memory_file(bytes_of({0, 0, 0, 0, 0, 0, 0, 0}));
    std::array<unsigned char, 4> buffer{};
    word_stream stream = make_word_stream(fd, buffer);
    ASSERT_TRUE(seek_stream(stream, 6));
    ASSERT_TRUE(write_word(stream, 0x0201));
    // Seeking flushes the pending word to position 6 before moving, which is why no explicit flush
    // is needed in this test.
    ASSERT_TRUE(seek_stream(stream, 2));
    ASSERT_TRUE(write_word(stream, 0x0403));
    std::uint16_t value = 0;
    ASSERT_TRUE(seek_stream(stream, 6));
    ASSERT_TRUE(read_word(stream, value));
    EXPECT_EQ(value, 0x0201);
    EXPECT_EQ(descriptor_bytes(fd), bytes_of({0, 0, 3, 4, 0, 0, 1, 2}));
    close_descriptor(fd);
}

TEST(write_word, a_full_buffer_goes_to_the_file_before_the_next_word)
{
    const int fd = memory_file("");
    std::array<unsigned char, 2> buffer{};
    word_stream stream = make_word_stream(fd, buffer);
    ASSERT_TRUE(write_word(stream, 0x0201));
    EXPECT_EQ(descriptor_bytes(fd), "");
    // The buffer holds exactly one word, so this call pushes out the first and leaves its own word
    // buffered.
    ASSERT_TRUE(write_word(stream, 0x0403));
    EXPECT_EQ(descriptor_bytes(fd), bytes_of({1, 2}));
    close_descriptor(fd);
}

TEST(write_word, an_earlier_failed_flush_shows_at_the_next_write_even_after_a_seek)
{
    const int fd = memory_file(bytes_of({0, 0, 0, 0, 0, 0}));
    std::array<unsigned char, 4> buffer{};
    reset_faults({.failing_write = 1});
    word_stream stream = make_word_stream(fd, buffer, faulty_ops);
    ASSERT_TRUE(write_word(stream, 0xFFFF));  // only buffered so far
    EXPECT_FALSE(flush_stream(stream));
    EXPECT_TRUE(stream.failed);
    ASSERT_TRUE(seek_stream(stream, 4));
    // The word is accepted into the buffer although the call returns false, because the flag from
    // the failed flush survives the seek.
    EXPECT_FALSE(write_word(stream, 0x0001));
    EXPECT_TRUE(stream.failed);
    // The failed bytes are dropped; later writes still reach the file.
    ASSERT_TRUE(flush_stream(stream));
    EXPECT_EQ(descriptor_bytes(fd), bytes_of({0, 0, 0, 0, 1, 0}));
    close_descriptor(fd);
}

TEST(write_word, an_earlier_read_error_shows_at_the_next_write)
{
    const int fd = memory_file(bytes_of({1, 2, 3, 4}));
    std::array<unsigned char, 4> buffer{};
    reset_faults({.failing_read = 1});
    word_stream stream = make_word_stream(fd, buffer, faulty_ops);
    std::uint16_t value = 0;
    EXPECT_FALSE(read_word(stream, value));
    // Unlike end of file, a failed read sets the flag, and the successful seek below does not
    // clear it.
    EXPECT_TRUE(stream.failed);
    ASSERT_TRUE(seek_stream(stream, 0));
    EXPECT_FALSE(write_word(stream, 0));
    close_descriptor(fd);
}

TEST(seek_stream, fails_when_the_flush_before_it_fails_or_the_file_refuses_the_position)
{
    const int fd = memory_file("");
    std::array<unsigned char, 4> buffer{};
    reset_faults({.failing_seek = 2, .failing_write = 1});
    word_stream stream = make_word_stream(fd, buffer, faulty_ops);
    ASSERT_TRUE(write_word(stream, 7));
    // The flush fails before the file is asked to move, so this call does not count towards
    // failing_seek.
    EXPECT_FALSE(seek_stream(stream, 0));  // the write under it fails
    EXPECT_TRUE(stream.failed);
    EXPECT_TRUE(seek_stream(stream, 0));  // first seek asked of the file
    EXPECT_FALSE(seek_stream(stream, 2));  // second one refused
    // A refused seek leaves the position from the last successful one.
    EXPECT_EQ(stream.position, 0U);
    close_descriptor(fd);
}

TEST(entry_position, is_two_plus_four_k_in_32_bits)
{
    // 16383 and 16384 sit either side of the 16-bit limit: 2 + 4 * 16384 = 65538 would wrap to 2
    // in 16 bits.
    const std::pair<std::uint32_t, std::uint32_t> cases[]
        = {{0, 2}, {1, 6}, {16383, 65534}, {16384, 65538}, {32768, 131074}, {65534, 262138}};
    for (const auto& [k, position] : cases)
        EXPECT_EQ(entry_position(k), position) << "k = " << k;
    // Equals the position for k = 65534 plus one four-byte step: 262138 + 4.
    EXPECT_EQ(max_tp_file_size, 262142U);
}

}  // namespace
