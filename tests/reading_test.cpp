// SPDX-License-Identifier: MIT
// The reads by position of reading.h, alike on every system, in-process.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "reading.h"
#include "test_support.h"

namespace {

// Checks that a batch of positioned reads gives what single reads give. The first test fills a
// scratch file, runs a mixed list of reads through read_each_at, then repeats each one alone with
// read_at and compares result and buffer. The second passes a descriptor not open for reading and
// expects -1 from each read.
struct expected_read {
    std::uint64_t position;
    std::size_t count;
};

// Reads inside the file, across its end and past it, empty ones, one far larger than the
// rest, and more of them than one batch takes.
std::vector<expected_read> reads_over(std::size_t file_size, unsigned seed)
{
    // The size must be at least 5, or file_size - 5 wraps round. That read asks for 10 bytes where
    // 5 remain.
    std::vector<expected_read> reads = {{0, file_size},       {0, 0}, {file_size, 10},   {file_size - 5, 10},
                                        {file_size + 100, 1}, {7, 1}, {1, file_size - 2}};
    std::mt19937 generator(seed);
    std::uniform_int_distribution<std::size_t> position(0, file_size - 1);
    std::uniform_int_distribution<std::size_t> count(1, 70000);
    for (int k = 0; k < 300; ++k)
        reads.push_back({position(generator), count(generator)});
    return reads;
}

TEST(read_each_at, reads_as_read_at_does_each_into_its_own_bytes)
{
    const scratch_dir dir;
    const std::string file = random_text(std::size_t{3} << 20U, 4);
    write_file(dir / "file", file);
    const int fd = open_for_reading((dir / "file").c_str(), read_opening::at_once);
    ASSERT_GE(fd, 0);
    const std::vector<expected_read> expected = reads_over(file.size(), 5);
    std::vector<std::vector<unsigned char>> bytes(expected.size());
    std::vector<positioned_read> reads(expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        // Both buffers start as 0xEE, so a byte written beyond what read_at writes shows up as a
        // difference.
        bytes[k].assign(expected[k].count, 0xEE);
        // The -2 shows a read whose result was never set.
        reads[k] = {bytes[k].data(), expected[k].count, expected[k].position, -2};
    }
    read_each_at(fd, reads);
    for (std::size_t k = 0; k < expected.size(); ++k) {
        std::vector<unsigned char> alone(expected[k].count, 0xEE);
        const long got = read_at(fd, alone.data(), alone.size(), expected[k].position);
        EXPECT_EQ(reads[k].got, got) << "read " << k;
        EXPECT_EQ(bytes[k], alone) << "read " << k;
    }
    close_file(fd);
}

TEST(read_each_at, a_file_not_open_for_reading_fails_each_read)
{
    const scratch_dir dir;
    bool taken = false;
    const int fd = create_exclusively((dir / "file").c_str(), taken);
    ASSERT_GE(fd, 0);
    // Sized once, since the reads keep pointers into it: read 99 takes bytes 297 to 299.
    std::vector<unsigned char> bytes(std::size_t{3} * 100);
    std::vector<positioned_read> reads;
    for (std::size_t k = 0; k < 100; ++k)
        reads.push_back({&bytes[3 * k], 3, k % 8, 0});
    read_each_at(fd, reads);
    for (const positioned_read& read : reads)
        EXPECT_EQ(read.got, -1);
    close_file(fd);
}

}  // namespace
