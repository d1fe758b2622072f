// SPDX-License-Identifier: MIT
// The built tpbuild as a user meets it: standard output, standard error, exit status
// and the bytes of the files, compared exactly.
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "test_programs.h"
#include "test_support.h"

namespace {

const char* const tpbuild = TPBUILD_PATH;

std::string total_line(unsigned count)
{
    return "total strings: " + std::to_string(count) + "\n";
}

struct build_case {
    const char* what;
    std::string text;
    std::string tp_file;
};

void PrintTo(const build_case& c, std::ostream* os)
{
    *os << c.what;
}

class tpbuild_builds : public testing::TestWithParam<build_case> { };

TEST_P(tpbuild_builds, the_tp_file_byte_for_byte)
{
    const build_case& c = GetParam();
    const scratch_dir dir;
    write_file(dir / "text", c.text);
    const program_run run = run_program({tpbuild, dir / "text", dir / "text.tp"});
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, total_line(tp_file_count(c.tp_file)));
    EXPECT_EQ(read_file(dir / "text.tp"), c.tp_file) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    texts, tpbuild_builds,
    testing::Values(
        build_case{"empty text", "", bytes_of({1, 0, 0, 0, 0, 0})},
        build_case{"no separator", "abc", bytes_of({1, 0, 0, 0, 0, 0})},
        build_case{"two strings", "A\fB", bytes_of({2, 0, 0, 0, 0, 0, 2, 0, 0, 0})},
        build_case{"separator last", "A\f", bytes_of({2, 0, 0, 0, 0, 0, 2, 0, 0, 0})},
        build_case{"two separators", "\f\f", bytes_of({3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0})},
        build_case{"line ends and 1A are ordinary bytes", "\r\n\x1A\fx\r\n\f", tp_file_bytes(3, {0, 4, 8})},
        build_case{"separator at byte 65,534", std::string(65534, 'a') + "\f" + std::string(10, 'b'),
                   tp_file_bytes(2, {0, 65535})}),
    [](const testing::TestParamInfo<build_case>& param_info) { return test_name(param_info.param.what); });

TEST(tpbuild, shows_a_count_above_32767_unsigned)
{
    const scratch_dir dir;
    write_file(dir / "text", std::string(40000, '\f'));
    const program_run run = run_program({tpbuild, dir / "text", dir / "text.tp"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, total_line(40001));
    const std::string tp_file = read_file(dir / "text.tp");
    ASSERT_EQ(tp_file.size(), 2U + 4U * 40001U);
    EXPECT_EQ(tp_file.substr(0, 2), bytes_of({0x41, 0x9C}));
    EXPECT_EQ(tp_file_entries(tp_file).back(), 40000U);
}

TEST(tpbuild, takes_65535_strings_and_refuses_one_more)
{
    const scratch_dir dir;
    write_file(dir / "most", std::string(65534, '\f'));
    const program_run most = run_program({tpbuild, dir / "most", dir / "most.tp"});
    EXPECT_EQ(most.status, 0);
    EXPECT_EQ(most.out, total_line(65535));
    EXPECT_EQ(read_file(dir / "most.tp").substr(0, 2), bytes_of({0xFF, 0xFF}));

    write_file(dir / "over", std::string(65535, '\f') + "tail");
    const program_run over = run_program({tpbuild, dir / "over", dir / "over.tp"});
    EXPECT_EQ(over.status, 7);
    EXPECT_EQ(over.out, "");
    EXPECT_EQ(over.err, "too many strings\n");
    EXPECT_FALSE(file_exists(dir / "over.tp"));
}

TEST(tpbuild, reads_a_pipe_as_it_reads_a_file)
{
    SKIP_FOR_WINDOWS_PROGRAMS("a pipe through /dev/stdin");
    const scratch_dir dir;
    write_file(dir / "text", "one\ftwo\f\fthree");
    const program_run piped = run_program(
        {"sh", "-c", "cat \"$1\" | \"$2\" /dev/stdin \"$3\"", "sh", dir / "text", tpbuild, dir / "piped.tp"});
    const program_run direct = run_program({tpbuild, dir / "text", dir / "direct.tp"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, direct.out);
    EXPECT_EQ(read_file(dir / "piped.tp"), read_file(dir / "direct.tp"));
    EXPECT_EQ(read_file(dir / "direct.tp"), tp_file_bytes(4, {0, 4, 8, 9}));
}

TEST(tpbuild, replaces_an_existing_output)
{
    const scratch_dir dir;
    write_file(dir / "text", "A\fB");
    write_file(dir / "text.tp", std::string(100, 'x'));
    const program_run run = run_program({tpbuild, dir / "text", dir / "text.tp"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir / "text.tp"), bytes_of({2, 0, 0, 0, 0, 0, 2, 0, 0, 0}));
}

TEST(tpbuild, opens_and_names_files_as_typed_outside_ascii)
{
    const scratch_dir dir;
    const std::string text = dir / "sayings \xC3\xA9t\xC3\xA9";  // "sayings été" in UTF-8
    write_file(text, "A\fB");
    const program_run run = run_program({tpbuild, text, text + ".tp"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(text + ".tp"), tp_file_bytes(2, {0, 2}));

    const program_run missing = run_program({tpbuild, dir / "\xC3\xA9", dir / "out.tp"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_FALSE(file_exists(dir / "out.tp"));
}

TEST(tpbuild, usage_without_exactly_two_arguments)
{
    const scratch_dir dir;
    write_file(dir / "text", "A\fB");
    const std::vector<std::vector<std::string>> commands
        = {{tpbuild}, {tpbuild, dir / "text"}, {tpbuild, dir / "text", dir / "a.tp", dir / "b.tp"}};
    for (const auto& command : commands) {
        const program_run run = run_program(command);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Usage: tpbuild <infile> <outfile>");
    }
    EXPECT_FALSE(file_exists(dir / "a.tp"));
    EXPECT_FALSE(file_exists(dir / "b.tp"));
}

TEST(tpbuild, an_input_that_cannot_be_read_creates_no_output)
{
    const scratch_dir dir;
    for (const std::string& input : {dir / "missing", dir.path.string()}) {
        const program_run run = run_program({tpbuild, input, dir / "out.tp"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "input file open error: " + input + "\n");
        EXPECT_FALSE(file_exists(dir / "out.tp"));
    }
}

TEST(tpbuild, an_output_that_cannot_be_created)
{
    const scratch_dir dir;
    write_file(dir / "text", "A");
    for (const std::string& output : {dir / "no/such/dir.tp", dir.path.string()}) {
        const program_run run = run_program({tpbuild, dir / "text", output});
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "output file open error: " + output + "\n");
    }
}

TEST(tpbuild, refuses_to_write_over_its_input)
{
    const scratch_dir dir;
    const std::string text = "keep\fme";
    write_file(dir / "text", text);
    ASSERT_EQ(link((dir / "text").c_str(), (dir / "hard").c_str()), 0);
    ASSERT_EQ(symlink((dir / "text").c_str(), (dir / "soft").c_str()), 0);
    for (const std::string& output : {dir / "text", dir / "hard", dir / "soft"}) {
        const program_run run = run_program({tpbuild, dir / "text", output});
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "output file is the input file: " + output + "\n");
        EXPECT_EQ(read_file(dir / "text"), text);
    }
}

TEST(tpbuild, refuses_to_write_over_its_own_standard_output_or_error)
{
    SKIP_FOR_WINDOWS_PROGRAMS("a shell's redirections");
    const scratch_dir dir;
    write_file(dir / "text", "A\fB");
    const std::string old_index = tp_file_bytes(1, {0});
    write_file(dir / "x.tp", old_index);
    const program_run out = run_program(
        {"sh", "-c", "\"$1\" \"$2\" /dev/stdout >> \"$3\"", "sh", tpbuild, dir / "text", dir / "x.tp"});
    EXPECT_EQ(out.status, 3);
    EXPECT_EQ(out.err, "output file is standard output or standard error: /dev/stdout\n");
    EXPECT_EQ(read_file(dir / "x.tp"), old_index);

    // The message would land in the file it is about: none is written.
    const program_run err = run_program(
        {"sh", "-c", "\"$1\" \"$2\" \"$3\" 2>> \"$3\"", "sh", tpbuild, dir / "text", dir / "x.tp"});
    EXPECT_EQ(err.status, 3);
    EXPECT_EQ(read_file(dir / "x.tp"), old_index);
}

TEST(tpbuild, a_total_that_cannot_be_written_is_a_failure_after_a_complete_index)
{
    SKIP_FOR_WINDOWS_PROGRAMS("/dev/full");
    const scratch_dir dir;
    write_file(dir / "text", "A\fB");
    const program_run run = run_program(
        {"sh", "-c", "\"$1\" \"$2\" \"$3\" > /dev/full", "sh", tpbuild, dir / "text", dir / "text.tp"});
    EXPECT_EQ(run.status, 9);
    EXPECT_EQ(run.err, "write error on standard output\n");
    EXPECT_EQ(read_file(dir / "text.tp"), tp_file_bytes(2, {0, 2}));
}

TEST(tpbuild, reports_a_read_error_instead_of_a_short_index)
{
    SKIP_FOR_WINDOWS_PROGRAMS("/proc/self/mem");
    // Reading a process's own memory from address 0 fails with an I/O error.
    const scratch_dir dir;
    const program_run run = run_program({tpbuild, "/proc/self/mem", dir / "out.tp"});
    EXPECT_EQ(run.status, 8);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "input file read error: /proc/self/mem\n");
    EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{});
}

TEST(tpbuild, an_output_that_cannot_take_the_table_fails_at_the_ending)
{
    SKIP_FOR_WINDOWS_PROGRAMS("/dev/full and /dev/stdout");
    const scratch_dir dir;
    write_file(dir / "text", "A\fB");
    const program_run full = run_program({tpbuild, dir / "text", "/dev/full"});
    EXPECT_EQ(full.status, 6);
    EXPECT_EQ(full.out, "");
    EXPECT_EQ(full.err, "write error on ending\n");

    // Standard output is a pipe here, which cannot seek back to the count.
    const program_run pipe = run_program({tpbuild, dir / "text", "/dev/stdout"});
    EXPECT_EQ(pipe.status, 6);
    EXPECT_EQ(pipe.err, "write error on ending\n");
    EXPECT_EQ(pipe.out.find("total strings"), std::string::npos);
}

TEST(tpbuild, waits_for_the_lock_on_its_output_before_truncating_it)
{
    SKIP_FOR_WINDOWS_PROGRAMS("flock from the test");
    const scratch_dir dir;
    write_file(dir / "text", "A\fB");
    const std::string old_index = "an index being mixed";
    write_file(dir / "text.tp", old_index);
    const int held = open((dir / "text.tp").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    std::thread build([&] {
        const program_run run = run_program({tpbuild, dir / "text", dir / "text.tp"});
        EXPECT_EQ(run.status, 0);
    });
    ASSERT_TRUE(wait_for_lock_waiter(dir / "text.tp"));
    EXPECT_EQ(read_file(dir / "text.tp"), old_index);
    close(held);
    build.join();
    EXPECT_EQ(read_file(dir / "text.tp"), bytes_of({2, 0, 0, 0, 0, 0, 2, 0, 0, 0}));
}

// Sparse texts just past 4 GiB: reading one costs a second or two, writing it nothing.
std::string sparse_text_with_separator_at(const scratch_dir& dir, off_t separator, off_t size)
{
    std::string path = dir / "large";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char form_feed = '\f';
    EXPECT_EQ(pwrite(fd, &form_feed, 1, separator), 1);
    EXPECT_EQ(ftruncate(fd, size), 0);
    close(fd);
    return path;
}

constexpr off_t four_gib = off_t{1} << 32;

TEST(tpbuild, indexes_a_text_over_4_gib_whose_strings_begin_below_it)
{
    SKIP_HUGE_TEXT_UNDER_EMULATION;
    const scratch_dir dir;
    const std::string text = sparse_text_with_separator_at(dir, four_gib - 2, four_gib + 1);
    const program_run run = run_program({tpbuild, text, dir / "large.tp"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, total_line(2));
    EXPECT_EQ(read_file(dir / "large.tp"), tp_file_bytes(2, {0, 0xFFFFFFFF}));
}

TEST(tpbuild, refuses_a_string_that_begins_at_4_gib)
{
    SKIP_HUGE_TEXT_UNDER_EMULATION;
    const scratch_dir dir;
    const std::string text = sparse_text_with_separator_at(dir, four_gib - 1, four_gib + 1);
    const program_run run = run_program({tpbuild, text, dir / "large.tp"});
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "text file too large\n");
    EXPECT_FALSE(file_exists(dir / "large.tp"));
}

}  // namespace
