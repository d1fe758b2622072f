// SPDX-License-Identifier: MIT
// What the POSIX side of the platform layer alone answers, in-process: the argument list of
// a process started without a name, and the files only POSIX has (a FIFO) as files.h
// opens them. Its twin for Windows: platform_win32_test.cpp.
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "program_arguments.h"
#include "test_support.h"

namespace {

// Checks that program_arguments drops the program's name and returns an empty list for a count of
// 0, whether argv holds just its terminating null or is itself null.
TEST(program_arguments, leaves_out_the_name_and_takes_a_process_started_without_one)
{
    // argv holds char*, so the strings sit in writable arrays.
    std::array<char, 8> name{"tpmix"};
    std::array<char, 8> file{"x.tp"};
    std::array<char*, 3> argv = {name.data(), file.data(), nullptr};
    const auto arguments = program_arguments(2, argv.data());
    ASSERT_EQ(arguments.size(), 1U);
    EXPECT_STREQ(arguments[0], "x.tp");

    std::array<char*, 1> empty = {nullptr};
    EXPECT_TRUE(program_arguments(0, empty.data()).empty());
    EXPECT_TRUE(program_arguments(0, nullptr).empty());
}

// A FIFO that no process reads fails to open, at once, and is not taken for a missing
// file; once a process reads it, it opens.
TEST(open_existing_for_writing, does_not_wait_for_a_fifo_without_a_reader)
{
    const scratch_dir dir;
    const std::string fifo = dir / "fifo.tp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    bool missing = true;
    EXPECT_LT(open_existing_for_writing(fifo.c_str(), missing), 0);
    EXPECT_FALSE(missing);

    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << errno;
    missing = true;
    const int writer = open_existing_for_writing(fifo.c_str(), missing);
    ASSERT_GE(writer, 0);
    EXPECT_FALSE(missing);
    file_status status;
    ASSERT_TRUE(status_of(writer, status));
    EXPECT_EQ(status.kind, file_kind::other);
    EXPECT_TRUE(close_file(writer));
    close(reader);
}

// A FIFO with no writer opens at once to be read, when asked to, and is judged by its kind.
TEST(open_for_reading, opens_a_fifo_without_a_writer_at_once_when_asked)
{
    const scratch_dir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int fd = open_for_reading(fifo.c_str(), read_opening::at_once);
    ASSERT_GE(fd, 0);
    file_status status;
    ASSERT_TRUE(status_of(fd, status));
    EXPECT_EQ(status.kind, file_kind::other);
    EXPECT_TRUE(close_file(fd));
    EXPECT_LT(open_for_reading(dir.path.c_str(), read_opening::at_once), 0);  // a directory
}

}  // namespace
