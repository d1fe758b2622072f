// SPDX-License-Identifier: MIT
// The routine of tpbuild in-process, where a test can make the output fail on demand.
#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "build_index.h"
#include "test_support.h"

namespace {

struct failure_case {
    const char* what;
    std::string text;
    fault_plan faults;
    int status;
    const char* message;
};

void PrintTo(const failure_case& c, std::ostream* os)
{
    *os << c.what;
}

class write_index_failure : public testing::TestWithParam<failure_case> { };

// With a one-word buffer, every word reaches the file when the next one is written, so
// the n-th transfer failing shows at the word after the n-th.
TEST_P(write_index_failure, stops_with_the_status_and_message_of_the_step)
{
    const failure_case& c = GetParam();
    const int input = memory_file(c.text);
    const int output_fd = memory_file("");
    std::array<unsigned char, 2> buffer{};
    reset_faults(c.faults);
    word_stream output = make_word_stream(output_fd, buffer, faulty_ops);
    std::FILE* err = std::tmpfile();
    std::uint16_t count = 0;

    EXPECT_EQ(write_index(input, "text", output, count, err), c.status) << c.what;
    EXPECT_EQ(stream_text(err), c.message) << c.what;
    std::fclose(err);
    close_descriptor(input);
    close_descriptor(output_fd);
}

INSTANTIATE_TEST_SUITE_P(
    steps, write_index_failure,
    testing::Values(
        failure_case{"count placeholder", "A\fB", {.failing_write = 1}, 4, "write error on beginning\n"},
        failure_case{"entry 0, low word", "A\fB", {.failing_write = 2}, 4, "write error on beginning\n"},
        failure_case{
            "entry 0, high word", "A\fB", {.failing_write = 3}, 5, "write error during processing\n"},
        failure_case{
            "entry 1, low word", "A\fB\fC", {.failing_write = 4}, 5, "write error during processing\n"},
        failure_case{"table flushed by the seek", "", {.failing_write = 3}, 6, "write error on ending\n"},
        failure_case{"count", "", {.failing_write = 4}, 6, "write error on ending\n"},
        failure_case{"seek to the count", "A\fB", {.failing_seek = 1}, 6, "write error on ending\n"}),
    [](const testing::TestParamInfo<failure_case>& param_info) { return test_name(param_info.param.what); });

TEST(write_index, a_failed_build_leaves_the_placeholder_count_in_front)
{
    const int input = memory_file("A\fB\fC");
    const int output_fd = memory_file("");
    std::array<unsigned char, 2> buffer{};
    reset_faults({.failing_write = 5});  // entry 1's high word
    word_stream output = make_word_stream(output_fd, buffer, faulty_ops);
    std::FILE* err = std::tmpfile();
    std::uint16_t count = 0;
    ASSERT_EQ(write_index(input, "text", output, count, err), 5);
    flush_stream(output);
    const std::string bytes = descriptor_bytes(output_fd);
    ASSERT_GE(bytes.size(), 2U);
    EXPECT_EQ(bytes.substr(0, 2), bytes_of({0, 0}));
    std::fclose(err);
    close_descriptor(input);
    close_descriptor(output_fd);
}

std::vector<std::uint32_t> separator_ends(const std::string& text)
{
    std::vector<std::uint32_t> ends;
    for (std::size_t at = 0; at < text.size(); ++at)
        if (text[at] == '\f')
            ends.push_back(static_cast<std::uint32_t>(at + 1));
    return ends;
}

std::string random_text(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string text;
    for (std::size_t i = 0; i < size; ++i)
        text.push_back(static_cast<char>(byte(generator) < 24 ? '\f' : byte(generator)));
    return text;
}

TEST(scan_text, finds_every_separator_whatever_the_block_size)
{
    const std::vector<std::string> texts
        = {"", "\f", "abc", "a\fb\f\fc", "\f\f\f\f\f", "\f\r\n\x1A\f", random_text(1000, 7)};
    for (const std::size_t block_size : {1U, 2U, 3U, 5U, 64U, 4096U}) {
        for (const std::string& text : texts) {
            const int input = memory_file(text);
            const int output_fd = memory_file("");
            std::vector<unsigned char> block(block_size);
            std::array<unsigned char, 64> buffer{};
            word_stream output = make_word_stream(output_fd, buffer);
            const scan_result result = scan_text(input, block, output);
            ASSERT_TRUE(flush_stream(output));
            const std::vector<std::uint32_t> expected = separator_ends(text);
            EXPECT_EQ(result.status, scan_status::finished);
            EXPECT_EQ(result.separators, expected.size());
            // No count in front: the scan writes entries only.
            EXPECT_EQ(tp_file_entries(std::string(2, '\0') + descriptor_bytes(output_fd)), expected)
                << "block of " << block_size << ", text of " << text.size();
            close_descriptor(input);
            close_descriptor(output_fd);
        }
    }
}

}  // namespace
