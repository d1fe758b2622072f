// SPDX-License-Identifier: MIT
// The routine of tpmix in-process, with the clock held still.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

#include "files.h"
#include "mix_model.h"
#include "mix_table.h"
#include "test_support.h"
#include "tp_format.h"

namespace {

// Calls mix_table directly, without starting a program, and compares its status, its report, its
// messages and the table's bytes with the model. Most tests go through mix_in_process, which puts
// the table in a memory file, holds the clock at a given value and collects the results in a
// mix_run. The plan chooses the classic mix or the full shuffle, a seed or none, and a quiet run.
// Later tests use a file on disk, to check that it is rewritten in place, and wide tables with
// 8-byte entries, which get the full shuffle whichever kind the plan asks for.
std::vector<std::uint32_t> distinct_entries(std::uint32_t count)
{
    std::vector<std::uint32_t> entries(count);
    std::iota(entries.begin(), entries.end(), 0x10000U);  // both words of each differ
    return entries;
}

// What one call left behind: its return value, the text of both streams and the table's bytes as
// read back from the descriptor.
struct mix_run {
    int status;
    std::string out;
    std::string err;
    std::string file;
};

// With the defaults there is no stop request and the plan is the classic mix from the clock. The
// stop value is set before the call and does not change during it, so a value other than 0 is a
// request that is already there when the mix begins.
mix_run mix_in_process(const std::string& file, std::int64_t clock, int stop_value = 0,
                       const mix_plan& plan = {})
{
    const std::atomic<int> stop{stop_value};
    const int fd = memory_file(file);
    // One room serves each call, so a run starts with whatever the last one left in it, and two
    // calls must not overlap.
    static mix_room room;
    std::FILE* out = scratch_stream();
    std::FILE* err = scratch_stream();
    // The size is handed over by the caller; the name serves the messages, as a memory file has no
    // path of its own.
    const int status = mix_table(
        {fd, file.size(), "table.tp", out, err}, plan, [clock] { return clock; }, stop, room);
    // Everything is read back before the streams and the descriptor are closed below.
    mix_run run{status, stream_text(out), stream_text(err), descriptor_bytes(fd)};
    std::fclose(out);
    std::fclose(err);
    close_descriptor(fd);
    return run;
}

TEST(mix_table, makes_the_exchanges_of_the_model)
{
    // Small tables cover the empty one and those with next to nothing to exchange; 40000 goes past
    // position 32767, where the classic mix stops moving entries.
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
            // The report ends with the last exchange. The line that says the hashing is finished
            // does not come from mix_table.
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
    // The first line, with its five digits and line end, is 21 characters long.
    EXPECT_EQ(run.out.substr(0, 21), "total strings: 65535\n");
    const std::vector<std::uint32_t> mixed = tp_file_entries(run.file);
    EXPECT_TRUE(std::equal(mixed.begin() + 32768, mixed.end(), entries.begin() + 32768));
    // The entries before position 32768 must have moved, or a mix that did nothing would pass the
    // check above.
    EXPECT_NE(mixed, entries);
}

TEST(mix_table, moves_an_entry_of_65535_like_any_other)
{
    // 65535 is also the largest count, and the last value has all its bits set. Code that used
    // either as a mark for an empty place would lose the entry.
    const std::vector<std::uint32_t> entries = {0, 0xFFFF, 7, 0xFFFFFFFF};
    const std::int64_t clock = 1700000200;
    const mix_run run = mix_in_process(tp_file_bytes(4, entries), clock);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(tp_file_entries(run.file), model_mix(entries, clock).entries);
}

TEST(mix_table, refuses_a_file_whose_size_does_not_match_its_count)
{
    // Two bytes of count and four for each entry: a count of 3 needs 14 bytes where the first file
    // has 10, a count of 1 needs 6, and the third file has 11 bytes in place of 10.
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
        // The refusal comes before any write, so the file is the same byte for byte.
        EXPECT_EQ(run.file, file);
    }
}

TEST(mix_table, needs_two_bytes_of_count)
{
    // Too short for a count is a read error, status 4, and not the size mismatch of the test
    // before, status 6.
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
    // The request is there from the start: the first line is still printed, no exchange is made,
    // and the status is 0, since being stopped is no error to mix_table.
    const mix_run run = mix_in_process(file, 1700000000, SIGINT);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "total strings: 8\n");
    EXPECT_EQ(run.file, file);
}

}  // namespace

namespace {

// The fourth seed has different bits in each of its parts, so a seed cut to 32 bits or with its
// halves swapped gives another result. For the classic mix it gives the generator 52719 and 95
// warm-up draws.
const std::uint64_t seeds[] = {0, 1, 1700000042, 0x0123456789ABCDEFU, 0xFFFFFFFFFFFFFFFFU};

TEST(mix_table, a_full_shuffle_from_a_seed_makes_the_exchanges_of_the_model)
{
    // 65,535 entries are the program's test: under Wine, in-process writes are slow.
    const std::uint32_t counts[] = {0, 1, 2, 3, 8, 101, 250, 1001};
    for (const std::uint32_t count : counts) {
        for (const std::uint64_t seed : seeds) {
            const std::vector<std::uint32_t> entries = distinct_entries(count);
            const mix_outcome expected = model_full_mix(entries, seed);
            // The plan's values in order: the kind of mix, whether a seed is given, the seed, and
            // whether the run is quiet. The clock is passed as well but has no part in the result.
            const mix_run run = mix_in_process(tp_file_bytes(static_cast<std::uint16_t>(count), entries),
                                               1700000000, 0, {mix_kind::full, true, seed, false});
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.out, expected.out) << count << " strings, seed " << seed;
            EXPECT_EQ(tp_file_entries(run.file), expected.entries) << count << " strings, seed " << seed;
        }
    }
}

TEST(mix_table, a_classic_mix_from_a_seed_reads_no_clock)
{
    const std::vector<std::uint32_t> entries = distinct_entries(1001);
    for (const std::uint64_t seed : seeds) {
        const mix_outcome expected = model_seeded_mix(entries, seed);
        // The clock stands at a value that is none of the seeds, so a mix that read it would
        // differ from the model.
        const mix_run run = mix_in_process(tp_file_bytes(1001, entries), 1700000077, 0,
                                           {mix_kind::classic, true, seed, false});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, expected.out) << seed;
        EXPECT_EQ(tp_file_entries(run.file), expected.entries) << seed;
    }
}

TEST(mix_table, quiet_runs_print_nothing_and_mix_alike)
{
    const std::vector<std::uint32_t> entries = distinct_entries(250);
    for (const mix_kind kind : {mix_kind::classic, mix_kind::full}) {
        const mix_run loud
            = mix_in_process(tp_file_bytes(250, entries), 1700000000, 0, {kind, true, 7, false});
        // The two plans differ only in their last value, so a difference between the files could
        // come only from being quiet.
        const mix_run quiet
            = mix_in_process(tp_file_bytes(250, entries), 1700000000, 0, {kind, true, 7, true});
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(quiet.err, "");
        // Shows that the same plan does print when it is not quiet; otherwise an empty report
        // would prove nothing.
        EXPECT_NE(loud.out, "");
        EXPECT_EQ(quiet.file, loud.file);
    }
}

TEST(mix_table, a_full_shuffle_from_the_system_keeps_every_entry_and_moves_them)
{
    const std::vector<std::uint32_t> entries = distinct_entries(1001);
    // The plan names only the kind. With no seed, the draws come from the system and differ from
    // run to run, so the test checks properties of the result and not an exact order.
    const mix_run run = mix_in_process(tp_file_bytes(1001, entries), 1700000000, 0, {mix_kind::full});
    ASSERT_EQ(run.status, 0);
    const std::vector<std::uint32_t> mixed = tp_file_entries(run.file);
    std::vector<std::uint32_t> sorted = mixed;
    std::sort(sorted.begin(), sorted.end());
    // The entries were made in ascending order, so the sorted result equals them only if none was
    // lost, doubled or altered.
    EXPECT_EQ(sorted, entries);
    // A uniform order leaves one entry in place on average; 20 has a chance below 1e-18.
    std::size_t in_place = 0;
    for (std::size_t k = 0; k < entries.size(); ++k)
        in_place += mixed[k] == entries[k] ? 1 : 0;
    EXPECT_LT(in_place, 20U);
}

TEST(mix_table, a_stop_request_ends_a_full_shuffle_before_its_first_exchange)
{
    // The same outcome as for the classic mix: the total is printed and the file stays as it was.
    const std::string file = tp_file_bytes(8, distinct_entries(8));
    const mix_run run = mix_in_process(file, 1700000000, SIGINT, {mix_kind::full, true, 5, false});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "total strings: 8\n");
    EXPECT_EQ(run.file, file);
}

}  // namespace

namespace {

// A full shuffle of a file on disk: written in place through its journal, so the file
// open here is the index, with what the model makes, and nothing else is in the directory.
TEST(mix_table, a_full_shuffle_rewrites_the_file_itself_and_leaves_no_journal)
{
    static mix_room room;
    const std::uint32_t counts[] = {0, 1, 2, 3, 250, 1001};
    for (const std::uint32_t count : counts) {
        const scratch_dir dir;
        const std::string name = dir / "table.tp";
        const std::vector<std::uint32_t> entries = distinct_entries(count);
        write_file(name, tp_file_bytes(static_cast<std::uint16_t>(count), entries));
        // The same descriptor is used for the mix and for the comparison after it, so it has to
        // stay open until then.
        const int fd = open_for_update(name.c_str());
        ASSERT_GE(fd, 0);
        std::FILE* out = scratch_stream();
        std::FILE* err = scratch_stream();
        const std::atomic<int> stop{0};
        const int status = mix_table(
            {fd, tp_file_size(count), name.c_str(), out, err}, {mix_kind::full, true, 11, false},
            [] { return std::int64_t{1700000000}; }, stop, room);
        const mix_outcome expected = model_full_mix(entries, 11);
        EXPECT_EQ(status, 0) << count;
        EXPECT_EQ(stream_text(err), "") << count;
        EXPECT_EQ(stream_text(out), expected.out) << count;
        EXPECT_EQ(tp_file_entries(read_file(name)), expected.entries) << count;
        // A descriptor stays with the file it was opened on. Had the mix put a new file under the
        // name, the descriptor would still show the old bytes and the two would differ.
        EXPECT_EQ(descriptor_bytes(fd), read_file(name)) << count;
        std::fclose(out);
        std::fclose(err);
        close_file(fd);
        // The exact list of names: a journal left beside the table would appear in it.
        EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"table.tp"}) << count;
    }
}

}  // namespace

namespace {

// Wide entries past 32 bits, each of whose eight bytes differs from entry to entry.
std::vector<std::uint64_t> wide_entries_of(std::uint32_t count)
{
    std::vector<std::uint64_t> entries(count);
    // Entry 1 is 0x0203040501010101. From entry 255 on the sum can pass 2^64 and wrap, but the
    // factor is odd, so the entries still differ from each other.
    for (std::uint32_t k = 0; k < count; ++k)
        entries[k] = 0x0102'0304'0000'0000U + 0x0101'0101'0101'0101U * k;
    return entries;
}

// What the model's full shuffle from `seed` makes of `entries`: its exchanges, worked out
// on their numbers, applied to the wide values.
mix_outcome model_wide_full_mix(const std::vector<std::uint64_t>& entries, std::uint64_t seed,
                                std::vector<std::uint64_t>& mixed)
{
    std::vector<std::uint32_t> numbers(entries.size());
    std::iota(numbers.begin(), numbers.end(), 0U);
    // The model works on 32-bit entries, so it shuffles positions instead of values. If it gives
    // 2, 0, 1, the wide result is entries[2], entries[0], entries[1]. Its report serves as it is,
    // because an exchange is printed by positions.
    mix_outcome outcome = model_full_mix(numbers, seed);
    mixed.clear();
    for (const std::uint32_t number : outcome.entries)
        mixed.push_back(entries[number]);
    return outcome;
}

// A wide table is shuffled whole, with the draws and exchanges of --full, whether the
// plan asks for the full shuffle or the classic mix.
TEST(mix_table, a_wide_table_gets_the_full_shuffle_of_the_model_either_way)
{
    for (const std::uint32_t count : {1U, 2U, 3U, 8U, 101U, 1001U})
        for (const std::uint64_t seed : seeds)
            for (const mix_kind kind : {mix_kind::full, mix_kind::classic}) {
                const std::vector<std::uint64_t> entries = wide_entries_of(count);
                std::vector<std::uint64_t> mixed;
                const mix_outcome expected = model_wide_full_mix(entries, seed, mixed);
                // Nothing in the arguments says that the table is wide: mix_table has to find that
                // out from the file itself.
                const mix_run run
                    = mix_in_process(wide_tp_file_bytes(entries), 1700000000, 0, {kind, true, seed, false});
                const std::string where = std::to_string(count) + " strings, seed " + std::to_string(seed)
                    + (kind == mix_kind::full ? ", full" : ", classic");
                EXPECT_EQ(run.status, 0) << where;
                EXPECT_EQ(run.err, "") << where;
                EXPECT_EQ(run.out, expected.out) << where;
                // Compares the whole file, so the header must come through unchanged as well.
                EXPECT_EQ(run.file, wide_tp_file_bytes(mixed)) << where;
            }
}

// A wide file whose size does not match its header is refused as a classic one is.
TEST(mix_table, refuses_a_wide_file_whose_size_does_not_match_its_count)
{
    const std::string whole = wide_tp_file_bytes(wide_entries_of(5));
    std::string bad_signature = whole;
    // The signature fills the first eight bytes and the count the next eight. Changing the last
    // byte of the signature leaves the size right for a wide table, but the file is no longer one.
    bad_signature[7] = 'e';
    const std::string files[]
        = {whole.substr(0, whole.size() - 8), whole + "x", whole.substr(0, 16), bad_signature};
    // The cases are 48, 57, 16 and 56 bytes long against a proper size of 16 + 5 * 8 = 56, so the
    // size printed on a failure tells which case it was.
    for (const std::string& file : files) {
        const mix_run run = mix_in_process(file, 1700000000, 0, {mix_kind::full, true, 3, false});
        EXPECT_EQ(run.status, 6) << file.size();
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, ".tp file size does not match its string count: table.tp\n");
        EXPECT_EQ(run.file, file);
    }
}

// A wide table needs its memory, 8 bytes an entry, asked for before anything is read
// beyond the header or written: a table no host could hold (2^60 entries, a file of
// 2^63 + 16 bytes) is refused there, with the size it needs, and the file is as it was.
// AddressSanitizer's allocator ends a run that asks for more than it can give, where the
// system's gives nothing: g++ says it is there one way, clang++ another.
#if defined(__SANITIZE_ADDRESS__)
#define TP_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TP_ADDRESS_SANITIZED 1
#endif
#endif

TEST(mix_table, refuses_a_wide_table_it_cannot_hold_before_anything_is_written)
{
#if defined(TP_ADDRESS_SANITIZED)
    GTEST_SKIP() << "AddressSanitizer's allocator ends a run that asks for more than it can give";
#else
    // Starts from the 16-byte header of an empty wide table and writes the count over bytes 8 to
    // 15, lowest byte first. For 2^60 the last of them becomes 0x10 and the others 0.
    std::string header = wide_tp_file_bytes({});
    const std::uint64_t count = std::uint64_t{1} << 60U;
    for (int k = 0; k < 8; ++k)
        header[8 + static_cast<std::size_t>(k)] = static_cast<char>((count >> (8 * k)) & 0xFFU);
    const std::atomic<int> stop{0};
    const int fd = memory_file(header);
    static mix_room room;
    std::FILE* out = scratch_stream();
    std::FILE* err = scratch_stream();
    // The size that matches the count, though the memory file holds only the header. With its real
    // size of 16 bytes the table would be refused for the mismatch, and the request for memory
    // would not be reached.
    const std::uint64_t size = 16 + 8 * count;
    const int status = mix_table(
        {fd, size, "table.tp", out, err}, {mix_kind::full, true, 1, false}, [] { return std::int64_t{0}; },
        stop, room);
    EXPECT_EQ(status, 6);
    EXPECT_EQ(stream_text(out), "");
    // A size mismatch has status 6 too, so it is this text that shows which refusal was met. The
    // number is 2^63 + 16.
    EXPECT_EQ(stream_text(err), "not enough memory for the table: 9223372036854775824 bytes\n");
    EXPECT_EQ(descriptor_bytes(fd), header);
    std::fclose(out);
    std::fclose(err);
    close_descriptor(fd);
#endif
}

}  // namespace
