// SPDX-License-Identifier: MIT
// The file operations of files.h that every system answers alike, in-process on scratch
// files: transfers at a position, cutting and lengthening, and the openings that must
// find a file or must not. What only POSIX has (a FIFO): platform_posix_test.cpp.
#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

#include "files.h"
#include "test_support.h"

namespace {

// Exercises positioned reads and writes, truncation and the opening calls on real files, each test
// in a scratch directory of its own. A test opens a descriptor and moves bytes through two
// helpers, which let it compare strings instead of buffers and lengths. A failed read comes back
// as "(failed)", so it cannot pass for the empty string that a read at or past the end gives.
// Contents are often read again by name, so that the file itself is judged and not only the
// descriptor's answer.
std::string bytes_read_at(int fd, std::size_t count, std::uint64_t position)
{
    std::string bytes(count, '\0');
    const long got = read_at(fd, reinterpret_cast<unsigned char*>(bytes.data()), count, position);
    if (got < 0)
        return "(failed)";
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

// Hands back write_at's own count, so a test that compares it with the string's length notices a
// short or failed write.
long put_at(int fd, const std::string& bytes, std::uint64_t position)
{
    return write_at(fd, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), position);
}

TEST(read_at, reads_from_its_position_and_only_to_the_end)
{
    const scratch_dir dir;
    write_file(dir / "text", "0123456789");
    const int fd = open_for_reading((dir / "text").c_str(), read_opening::at_once);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(bytes_read_at(fd, 3, 4), "456");
    EXPECT_EQ(bytes_read_at(fd, 3, 0), "012");
    // Only two bytes are left from position 8 of 10: asking for more gives a short read, not a
    // failure.
    EXPECT_EQ(bytes_read_at(fd, 5, 8), "89");
    EXPECT_EQ(bytes_read_at(fd, 4, 10), "");
    // The low 32 bits of 2^33 are zero, so a position cut to 32 bits would read from 0 and give
    // "0123".
    EXPECT_EQ(bytes_read_at(fd, 4, std::uint64_t{1} << 33), "");
    EXPECT_EQ(bytes_read_at(fd, 0, 2), "");
    EXPECT_TRUE(close_file(fd));
}

TEST(write_at, writes_at_its_position_and_leaves_the_rest)
{
    const scratch_dir dir;
    write_file(dir / "text.tp", "abcdefgh");
    const int fd = open_for_update((dir / "text.tp").c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(put_at(fd, "XY", 3), 2);
    EXPECT_EQ(put_at(fd, "Z", 0), 1);
    EXPECT_EQ(bytes_read_at(fd, 8, 0), "ZbcXYfgh");
    EXPECT_EQ(put_at(fd, "end", 10), 3);  // past the end: the gap is zeros
    EXPECT_TRUE(close_file(fd));
    // The length is spelled out because the literal holds zeros, where a string built from the
    // pointer alone would stop: 8 bytes, 2 of gap, 3 written.
    EXPECT_EQ(read_file(dir / "text.tp"), std::string("ZbcXYfgh\0\0end", 13));
}

TEST(truncate_to, cuts_a_file_or_lengthens_it_with_zeros)
{
    const scratch_dir dir;
    write_file(dir / "text.tp", "abcdefgh");
    const int fd = open_for_update((dir / "text.tp").c_str());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(truncate_to(fd, 3));
    EXPECT_EQ(read_file(dir / "text.tp"), "abc");
    // The bytes cut off before, "def", must not come back when the file grows again.
    ASSERT_TRUE(truncate_to(fd, 6));
    EXPECT_EQ(read_file(dir / "text.tp"), std::string("abc\0\0\0", 6));
    ASSERT_TRUE(truncate_to(fd, 0));
    EXPECT_EQ(read_file(dir / "text.tp"), "");
    file_status status;
    ASSERT_TRUE(status_of(fd, status));
    EXPECT_EQ(status.kind, file_kind::regular);
    EXPECT_EQ(status.size, 0U);
    EXPECT_TRUE(close_file(fd));
}

TEST(open_existing_for_writing, opens_a_file_without_cutting_it_and_tells_a_missing_one)
{
    const scratch_dir dir;
    write_file(dir / "text.tp", "abcd");
    // Set to the opposite of the expected answer, so a call that leaves the flag alone fails the
    // check.
    bool missing = true;
    const int fd = open_existing_for_writing((dir / "text.tp").c_str(), missing);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(missing);
    EXPECT_EQ(read_file(dir / "text.tp"), "abcd");
    EXPECT_EQ(put_at(fd, "B", 1), 1);
    EXPECT_TRUE(close_file(fd));
    EXPECT_EQ(read_file(dir / "text.tp"), "aBcd");

    missing = false;
    EXPECT_LT(open_existing_for_writing((dir / "absent.tp").c_str(), missing), 0);
    EXPECT_TRUE(missing);
    EXPECT_FALSE(file_exists(dir / "absent.tp"));
}

TEST(create_exclusively, makes_only_a_new_file_and_tells_a_taken_name)
{
    const scratch_dir dir;
    bool taken = true;
    const int fd = create_exclusively((dir / "new.tp").c_str(), taken);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(taken);
    const std::array<unsigned char, 2> count = {1, 0};
    EXPECT_EQ(write_at(fd, count.data(), count.size(), 0), 2);
    EXPECT_TRUE(close_file(fd));

    taken = false;
    EXPECT_LT(create_exclusively((dir / "new.tp").c_str(), taken), 0);
    EXPECT_TRUE(taken);
    // The refused creation must leave the two bytes written earlier as they were.
    EXPECT_EQ(read_file(dir / "new.tp"), std::string("\1\0", 2));

    // This opening fails for want of a folder, not because the name is taken: the flag must be
    // cleared so that a caller can tell the two failures apart.
    taken = true;
    EXPECT_LT(create_exclusively((dir / "no folder/new.tp").c_str(), taken), 0);
    EXPECT_FALSE(taken);
}

}  // namespace
