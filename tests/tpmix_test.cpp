// SPDX-License-Identifier: MIT
// The routine of tpmix in-process, with the clock held still and files that fail on demand.
#include <array>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

#include "mix_model.h"
#include "mix_table.h"
#include "test_support.h"
#include "tp_format.h"

namespace {

std::vector<std::uint32_t> distinct_entries(std::uint32_t count)
{
    std::vector<std::uint32_t> entries(count);
    std::iota(entries.begin(), entries.end(), 0x10000U);  // both words of each differ
    return entries;
}

struct mix_run {
    int status;
    std::string out;
    std::string err;
    std::string file;
};

mix_run mix_in_process(const std::string& file, std::int64_t clock, const file_ops& ops,
                       std::span<unsigned char> buffer, std::sig_atomic_t stop = 0)
{
    const int fd = memory_file(file);
    word_stream table = make_word_stream(fd, buffer, ops);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = mix_table(
        table, file.size(), "table.tp", out, err, [clock] { return clock; }, stop);
    mix_run run{status, stream_text(out), stream_text(err), descriptor_bytes(fd)};
    std::fclose(out);
    std::fclose(err);
    close_descriptor(fd);
    return run;
}

mix_run mix_in_process(const std::string& file, std::int64_t clock)
{
    std::array<unsigned char, entry_size> buffer{};
    return mix_in_process(file, clock, descriptor_ops, buffer);
}

TEST(mix_table, makes_the_exchanges_of_the_model)
{
    const std::uint32_t counts[] = {0, 1, 2, 3, 8, 250, 1001, 40000};
    const std::int64_t clocks[] = {1700000000, 1700000099, 1765790437};
    for (const std::uint32_t count : counts) {
        for (const std::int64_t clock : clocks) {
            const std::vector<std::uint32_t> entries = distinct_entries(count);
            const mix_outcome expected = model_mix(entries, clock);
            const mix_run run
                = mix_in_process(tp_file_bytes(static_cast<std::uint16_t>(count), entries), clock);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.out, expected.out) << count << " strings at " << clock;
            EXPECT_EQ(tp_file_count(run.file), count);
            EXPECT_EQ(tp_file_entries(run.file), expected.entries) << count << " strings at " << clock;
        }
    }
}

TEST(mix_table, leaves_the_entries_from_32768_on_where_they_are)
{
    const std::vector<std::uint32_t> entries = distinct_entries(65535);
    const mix_run run = mix_in_process(tp_file_bytes(65535, entries), 1700000042);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out.substr(0, 21), "total strings: 65535\n");
    const std::vector<std::uint32_t> mixed = tp_file_entries(run.file);
    EXPECT_TRUE(std::equal(mixed.begin() + 32768, mixed.end(), entries.begin() + 32768));
    EXPECT_NE(mixed, entries);
}

TEST(mix_table, moves_an_entry_of_65535_like_any_other)
{
    const std::vector<std::uint32_t> entries = {0, 0xFFFF, 7, 0xFFFFFFFF};
    const std::int64_t clock = 1700000200;
    const mix_run run = mix_in_process(tp_file_bytes(4, entries), clock);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(tp_file_entries(run.file), model_mix(entries, clock).entries);
}

TEST(mix_table, refuses_a_file_whose_size_does_not_match_its_count)
{
    const std::string files[] = {
        tp_file_bytes(3, {0, 4}),  // truncated
        tp_file_bytes(1, {0, 4}),  // longer than its count says
        tp_file_bytes(2, {0, 4}) + "x",  // a stray byte
        "Once upon a time\fthere was a text",  // not a .tp file at all
    };
    for (const std::string& file : files) {
        const mix_run run = mix_in_process(file, 1700000000);
        EXPECT_EQ(run.status, 6);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, ".tp file size does not match its string count: table.tp\n");
        EXPECT_EQ(run.file, file);
    }
}

TEST(mix_table, needs_two_bytes_of_count)
{
    for (const std::string& file : {std::string{}, bytes_of({1})}) {
        const mix_run run = mix_in_process(file, 1700000000);
        EXPECT_EQ(run.status, 4);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "read error: number of strings\n");
    }
}

TEST(mix_table, a_stop_request_ends_it_before_the_next_exchange)
{
    const std::vector<std::uint32_t> entries = distinct_entries(8);
    const std::string file = tp_file_bytes(8, entries);
    std::array<unsigned char, entry_size> buffer{};
    const mix_run run = mix_in_process(file, 1700000000, descriptor_ops, buffer, SIGINT);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "total strings: 8\n");
    EXPECT_EQ(run.file, file);
}

struct fault_case {
    const char* what;
    std::uint32_t count;
    std::int64_t clock;
    std::size_t buffer_size;
    fault_plan faults;
    int status;
    const char* message;
};

void PrintTo(const fault_case& c, std::ostream* os)
{
    *os << c.what;
}

class mix_table_failure : public testing::TestWithParam<fault_case> { };

TEST_P(mix_table_failure, reports_the_step_that_failed)
{
    const fault_case& c = GetParam();
    std::vector<unsigned char> buffer(c.buffer_size);
    reset_faults(c.faults);
    const mix_run run
        = mix_in_process(tp_file_bytes(static_cast<std::uint16_t>(c.count), distinct_entries(c.count)),
                         c.clock, faulty_ops, buffer);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.message);
}

// At 1700000200 the first exchanges of eight entries are (4, 1) and (3, 0); at
// 1700000000 the one exchange of two entries is (1, 0). The count is the first read;
// with a one-entry buffer each slot is one read and one write, with a one-word buffer
// each word is one write, made when the next word comes or at the flush. A slot's writes
// are confirmed by its flush, whose failure is its high word's.
INSTANTIATE_TEST_SUITE_P(
    steps, mix_table_failure,
    testing::Values(
        fault_case{"count read", 8, 1700000200, 4, {.failing_read = 1}, 4, "read error: number of strings\n"},
        fault_case{"seek to the first slot to read",
                   8,
                   1700000200,
                   4,
                   {.failing_seek = 1},
                   5,
                   "fseek() for .tp file failed:pos1 #1\n"},
        fault_case{"seek to the second slot to read",
                   8,
                   1700000200,
                   4,
                   {.failing_seek = 2},
                   5,
                   "fseek() for .tp file failed:pos2 #1\n"},
        fault_case{"seek to the second slot to write",
                   8,
                   1700000200,
                   4,
                   {.failing_seek = 3},
                   5,
                   "fseek() for .tp file failed:pos2 #2\n"},
        fault_case{"seek to the first slot to write",
                   8,
                   1700000200,
                   4,
                   {.failing_seek = 4},
                   5,
                   "fseek() for .tp file failed:pos1 #2\n"},
        fault_case{"seek in the second exchange",
                   8,
                   1700000200,
                   4,
                   {.failing_seek = 5},
                   5,
                   "fseek() for .tp file failed:pos1 #1\n"},
        fault_case{"read of the first slot", 8, 1700000200, 4, {.failing_read = 2}, 4, "write error n1l\n"},
        fault_case{"read of the second slot", 8, 1700000200, 4, {.failing_read = 3}, 4, "write error n1l\n"},
        fault_case{
            "flush of the second slot", 8, 1700000200, 4, {.failing_write = 1}, 4, "write error n1h\n"},
        fault_case{"flush of the first slot", 8, 1700000200, 4, {.failing_write = 2}, 4, "write error n2h\n"},
        fault_case{"first word into the second slot",
                   8,
                   1700000200,
                   2,
                   {.failing_write = 1},
                   4,
                   "write error n1h\n"},
        fault_case{"second word into the first slot",
                   8,
                   1700000200,
                   2,
                   {.failing_write = 3},
                   4,
                   "write error n2h\n"},
        fault_case{
            "flush of the last exchange", 2, 1700000000, 4, {.failing_write = 2}, 4, "write error n2h\n"}),
    [](const testing::TestParamInfo<fault_case>& param_info) { return test_name(param_info.param.what); });

// A run whose n-th write fails, for every n: the exchanges before the failing one are on
// disk and the failing one is undone, so the table is the model's after those exchanges,
// with every entry exactly once. A one-word buffer makes each word a write of its own.
TEST(mix_table, a_failed_write_undoes_its_exchange_and_keeps_every_entry)
{
    const std::uint32_t count = 8;
    const std::int64_t clock = 1700000200;
    const std::vector<std::uint32_t> entries = distinct_entries(count);
    for (const std::size_t buffer_size : {std::size_t{2}, std::size_t{4}}) {
        const int writes_per_exchange = buffer_size == 2 ? 4 : 2;
        const int all_writes = writes_per_exchange * static_cast<int>(count / 2);
        for (int failing = 1; failing <= all_writes + 1; ++failing) {
            std::vector<unsigned char> buffer(buffer_size);
            reset_faults({.failing_write = failing});
            const mix_run run = mix_in_process(tp_file_bytes(count, entries), clock, faulty_ops, buffer);
            const auto completed = static_cast<std::uint32_t>((failing - 1) / writes_per_exchange);
            const bool in_first_slot = (failing - 1) % writes_per_exchange < writes_per_exchange / 2;
            const std::string where
                = std::to_string(buffer_size) + "-byte buffer, write " + std::to_string(failing);
            if (failing > all_writes) {
                EXPECT_EQ(run.status, 0) << where;
                continue;
            }
            EXPECT_EQ(run.status, 4) << where;
            EXPECT_EQ(run.err, in_first_slot ? "write error n1h\n" : "write error n2h\n") << where;
            EXPECT_EQ(tp_file_entries(run.file), model_mix(entries, clock, completed).entries) << where;
        }
    }
}

}  // namespace
