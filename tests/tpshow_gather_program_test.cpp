// SPDX-License-Identifier: MIT
// The built tpshow gathering every string through a mixed index, as a user meets it: a text
// that fits its room of 16 MiB is read once, by the check; a larger one a window of
// entries at a time, strings near one another in one read, each read by position. Either
// way the output is the strings a plain reading gives, byte for byte.
#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "program_fixtures.h"
#include "test_programs.h"
#include "test_support.h"

namespace {

constexpr std::size_t room_size = std::size_t{16} << 20U;

// `count` strings of lengths from 0 to `longest` bytes, a few of them far longer, filled up
// to `size` bytes by the last one.
std::string random_strings_text(std::size_t size, std::uint32_t count, std::size_t longest, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<std::size_t> length(0, longest);
    std::string text;
    text.reserve(size);
    for (std::uint32_t k = 0; k + 1 < count && text.size() < size; ++k) {
        const std::size_t n = k % 997 == 0 ? 40 * longest : length(generator);
        text.append(n, static_cast<char>('a' + k % 26));
        text += '\f';
    }
    text.resize(size, 'z');
    return text;
}

// The text with its index mixed by a full shuffle from a seed: the strings in the order a
// plain reading of both gives.
std::string mixed_pair(const scratch_dir& dir, const std::string& text)
{
    write_file(dir / "text", text);
    EXPECT_EQ(run_program({tpbuild, dir / "text", dir / "text.tp"}).status, 0);
    EXPECT_EQ(run_program({tpmix, "--full", "--quiet", "--seed", "9", dir / "text.tp"}).status, 0);
    return strings_through(text, tp_file_entries(read_file(dir / "text.tp")));
}

program_run show_every_string(const scratch_dir& dir)
{
    return run_program_with_raw_output({tpshow, dir / "text", dir / "text.tp"});
}

std::vector<std::string> lines_starting(const std::string& trace, const std::string& start)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < trace.size();) {
        const std::size_t end = std::min(trace.find('\n', at), trace.size());
        if (trace.compare(at, start.size(), start) == 0)
            lines.push_back(trace.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The calls that reached the text, as strace -y names the descriptors.
int calls_on_text(const std::string& trace, const std::string& call, const std::string& text)
{
    const std::vector<std::string> lines = lines_starting(trace, call + "(");
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("<" + text + ">") != std::string::npos;
    }));
}

program_run traced_show(const scratch_dir& dir, const std::vector<std::string>& options)
{
    // LeakSanitizer, in a sanitized build, cannot work under strace (see for_strace).
    std::vector<std::string> command = {"env"};
    const std::vector<std::string> environment = for_strace({});
    command.insert(command.end(), environment.begin(), environment.end());
    command.insert(command.end(), {"strace", "-y", "-o", dir / "trace"});
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), {tpshow, dir / "text", dir / "text.tp"});
    return run_program_with_raw_output(command);
}

TEST(tpshow_gather, texts_around_the_room_s_size_give_the_strings_of_a_plain_reading)
{
    struct text_case {
        const char* name;
        std::size_t size;
        std::uint32_t count;
        std::size_t longest;
    };
    const text_case cases[] = {
        {"many short strings", 1200000, 65535, 30},
        {"a text one byte short of the room", room_size - 1, 65535, 400},
        {"a text that fills the room", room_size, 65535, 400},
        {"a text one byte past the room", room_size + 1, 65535, 400},
        {"strings far apart in a larger text", std::size_t{40} << 20U, 30000, 3000},
        {"long strings", std::size_t{48} << 20U, 3000, 32768},
    };
    for (const text_case& c : cases) {
        const scratch_dir dir;
        const std::string expected = mixed_pair(dir, random_strings_text(c.size, c.count, c.longest, 3));
        const program_run run = show_every_string(dir);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_TRUE(run.out == expected)
            << c.name << ": " << run.out.size() << " bytes shown, " << expected.size() << " expected";
    }
}

// A string that begins before the room's end and ends after it, in a text larger than the
// room, and the strings at each side of that edge.
TEST(tpshow_gather, a_string_across_the_room_s_end_comes_out_whole)
{
    const scratch_dir dir;
    std::string text(room_size - 100, 'a');
    text += "\fthe string across the edge" + std::string(200, 'b') + "\fthe next one\f";
    text += std::string(1000, 'c');
    text[5000] = '\f';
    text[room_size - 200] = '\f';
    const std::string expected = mixed_pair(dir, text);
    const program_run run = show_every_string(dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out == expected);
}

// A text that fits the room is read once, front to back, by the check: no read of its
// strings by position follows.
TEST(tpshow_gather, a_text_that_fits_the_room_is_read_once)
{
    SKIP_WITHOUT_STRACE();
    SKIP_FOR_EMULATED_PROGRAMS("strace sees QEMU's descriptors too");
    const scratch_dir dir;
    const std::string text = random_strings_text(3000000, 65535, 60, 7);
    const std::string expected = mixed_pair(dir, text);
    const program_run run = traced_show(dir, {"-e", "trace=read,pread64,preadv,io_uring_enter"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out == expected);
    const std::string trace = read_file(dir / "trace");
    // Blocks of 256 KiB, then the read that finds the end.
    EXPECT_EQ(calls_on_text(trace, "read", dir / "text"),
              static_cast<int>(text.size() / (std::size_t{256} * 1024)) + 2);
    EXPECT_EQ(calls_on_text(trace, "pread64", dir / "text"), 0);
    EXPECT_EQ(calls_of(trace, "io_uring_enter"), 0);
}

// A larger text than the room: its strings are read by position, one read each, with no
// ring of reads handed to the kernel (measured to gain nothing: docs/benchmarks.md).
TEST(tpshow_gather, a_larger_text_is_read_by_position)
{
    SKIP_WITHOUT_STRACE();
    SKIP_FOR_EMULATED_PROGRAMS("strace sees QEMU's descriptors too");
    const scratch_dir dir;
    const std::string expected = mixed_pair(dir, random_strings_text(std::size_t{24} << 20U, 65535, 700, 11));
    const program_run run = traced_show(dir, {"-e", "trace=pread64,io_uring_setup,io_uring_enter"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out == expected);
    const std::string trace = read_file(dir / "trace");
    EXPECT_EQ(calls_of(trace, "io_uring_setup"), 0);
    EXPECT_EQ(calls_of(trace, "io_uring_enter"), 0);
    EXPECT_GT(calls_on_text(trace, "pread64", dir / "text"), 0);
}

}  // namespace
