// SPDX-License-Identifier: MIT
// The built tpbuild and tpmix on the wide layout as a user meets them: when each layout
// is written, the wide index byte for byte into every kind of output, a wide file refused
// as a text, the whole shuffle of a wide table against the model, and a table too large
// for the run's memory refused before anything is written.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mix_model.h"
#include "program_fixtures.h"
#include "test_programs.h"
#include "test_support.h"

namespace {

std::string wide_total_line(std::uint64_t count)
{
    return "total strings: " + std::to_string(count) + "\n";
}

// Where each string of `text` begins, in 64 bits.
std::vector<std::uint64_t> wide_starts_in(const std::string& text)
{
    std::vector<std::uint64_t> starts = {0};
    for (std::size_t at = 0; at < text.size(); ++at)
        if (text[at] == '\f')
            starts.push_back(at + 1);
    return starts;
}

struct wide_text_case {
    const char* what;
    std::string text;
};

void PrintTo(const wide_text_case& c, std::ostream* os)
{
    *os << c.what;
}

class wide_tpbuild : public testing::TestWithParam<wide_text_case> { };

// --wide writes the wide layout whatever the text: into a new output, over a classic index
// and over a wide one (in place, through the journal), the same bytes each time.
TEST_P(wide_tpbuild, writes_the_wide_index_byte_for_byte_into_any_output)
{
    const wide_text_case& c = GetParam();
    const scratch_dir dir;
    write_file(dir / "text", c.text);
    const std::string expected = wide_tp_file_bytes(wide_starts_in(c.text));
    const std::string olds[] = {"", tp_file_bytes(3, {0, 5, 9}), wide_tp_file_bytes({0, 7, 8, 100})};
    for (const std::string& old : olds) {
        const std::string where = std::string(c.what) + ", over " + std::to_string(old.size()) + " bytes";
        if (!old.empty())
            write_file(dir / "text.tp", old);
        const program_run run = run_program({tpbuild, "--wide", dir / "text", dir / "text.tp"});
        EXPECT_EQ(run.status, 0) << where;
        EXPECT_EQ(run.err, "") << where;
        EXPECT_EQ(run.out, wide_total_line(wide_starts_in(c.text).size())) << where;
        EXPECT_EQ(read_file(dir / "text.tp"), expected) << where;
        EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "text.tp"})) << where;
        std::filesystem::remove(dir.path / "text.tp");
    }
}

INSTANTIATE_TEST_SUITE_P(
    texts, wide_tpbuild,
    testing::Values(wide_text_case{"empty text", ""}, wide_text_case{"no separator", "abc"},
                    wide_text_case{"two strings", "A\fB"}, wide_text_case{"separator last", "A\f"},
                    wide_text_case{"two separators", "\f\f"},
                    wide_text_case{"line ends and 1A are ordinary bytes", "\r\n\x1A\fx\r\n\f"},
                    wide_text_case{"a separator at byte 65,534", std::string(65534, 'a') + "\f" + "b"}),
    [](const testing::TestParamInfo<wide_text_case>& param_info) {
        return test_name(param_info.param.what);
    });

// The smallest wide files, spelled out: an empty text and a tiny one.
TEST(wide_tpbuild_layout, an_empty_and_a_tiny_text_byte_for_byte)
{
    const scratch_dir dir;
    write_file(dir / "empty", "");
    write_file(dir / "tiny", "A\fB");
    ASSERT_EQ(run_program({tpbuild, "--wide", dir / "empty", dir / "empty.tp"}).status, 0);
    ASSERT_EQ(run_program({tpbuild, "--wide", "-q", dir / "tiny", dir / "tiny.tp"}).status, 0);
    EXPECT_EQ(read_file(dir / "empty.tp"),
              bytes_of({0, 0, 'T', 'P', 'W', 'I', 'D', 'E', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(read_file(dir / "tiny.tp"),
              bytes_of({0, 0, 'T', 'P', 'W', 'I', 'D', 'E', 2, 0, 0, 0, 0, 0, 0, 0,
                        0, 0, 0,   0,   0,   0,   0,   0,   2, 0, 0, 0, 0, 0, 0, 0}));
}

// Without --wide, a text the classic layout can describe gets the classic index, byte for
// byte, whatever the output held: a wide index is rebuilt classic.
TEST(wide_tpbuild_layout, a_wide_index_is_rebuilt_classic_where_the_text_allows)
{
    const scratch_dir dir;
    write_file(dir / "text", "one\ftwo\fthree");
    write_file(dir / "text.tp", wide_tp_file_bytes({0, 4, 8, 9, 10}));
    const program_run run = run_program({tpbuild, dir / "text", dir / "text.tp"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir / "text.tp"), tp_file_bytes(3, {0, 4, 8}));
}

// A text that outgrows the classic layout midway, given through a pipe, which can be read
// only once: the wide index, the same as of the file.
TEST(wide_tpbuild_layout, a_text_that_turns_wide_midway_is_read_once_through_a_pipe)
{
    SKIP_FOR_WINDOWS_PROGRAMS("a pipe through /dev/stdin");
    const scratch_dir dir;
    const std::string text = numbered_text(70000);
    write_file(dir / "text", text);
    const program_run piped = run_program(
        {"sh", "-c", "cat \"$1\" | \"$2\" /dev/stdin \"$3\"", "sh", dir / "text", tpbuild, dir / "piped.tp"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, wide_total_line(70000));
    EXPECT_TRUE(read_file(dir / "piped.tp") == wide_tp_file_bytes(wide_starts_in(text)))
        << "not the wide index";
    write_file(dir / "existing.tp", tp_file_bytes(2, {0, 3}));
    const program_run into_existing = run_program({"sh", "-c", "cat \"$1\" | \"$2\" -q /dev/stdin \"$3\"",
                                                   "sh", dir / "text", tpbuild, dir / "existing.tp"});
    EXPECT_EQ(into_existing.status, 0) << into_existing.err;
    EXPECT_TRUE(read_file(dir / "existing.tp") == read_file(dir / "piped.tp"));
}

// A wide index is no text: given as the input, it is refused as a classic one is, and
// indexed as bytes with --force. A file the size of a wide index that is not one is a text.
TEST(wide_tpbuild_layout, a_wide_index_given_as_the_text_is_refused)
{
    const scratch_dir dir;
    const std::string index = wide_tp_file_bytes({0, 12, 20});
    write_file(dir / "q.tp", index);
    write_file(dir / "q.txt", "a\fb");
    for (const std::string& output : {dir / "q.txt", dir / "fresh.tp"}) {
        const program_run swapped = run_program({tpbuild, dir / "q.tp", output});
        EXPECT_EQ(swapped.status, 2) << output;
        EXPECT_EQ(swapped.out, "");
        EXPECT_EQ(swapped.err, "input file is a .tp file: " + dir / "q.tp" + "\n");
    }
    EXPECT_EQ(read_file(dir / "q.txt"), "a\fb");
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"q.tp", "q.txt"}));
    // Entry 1, 12, is a form feed at byte 24.
    const program_run forced = run_program({tpbuild, "--force", dir / "q.tp", dir / "forced.tp"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(read_file(dir / "forced.tp"), tp_file_bytes(2, {0, 25}));

    std::string not_wide = index;
    not_wide[7] = 'e';  // "TPWIDe": the size of a wide index, not its signature
    write_file(dir / "near.txt", not_wide);
    const program_run near = run_program({tpbuild, dir / "near.txt", dir / "near.tp"});
    EXPECT_EQ(near.status, 0) << near.err;
    EXPECT_EQ(read_file(dir / "near.tp"), tp_file_bytes(2, {0, 25}));
}

// An output shaped as a wide index holds an index and is rebuilt; one of its size that is
// not one is refused as any other file that holds no index.
TEST(wide_tpbuild_layout, an_output_holding_a_wide_index_is_rebuilt_and_one_nearly_so_is_refused)
{
    const scratch_dir dir;
    write_file(dir / "text", "A\fB");
    write_file(dir / "wide.tp", wide_tp_file_bytes({0, 3, 9, 11}));
    const program_run rebuilt = run_program({tpbuild, dir / "text", dir / "wide.tp"});
    EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_EQ(read_file(dir / "wide.tp"), tp_file_bytes(2, {0, 2}));

    std::string near = wide_tp_file_bytes({0, 3, 9, 11});
    near[2] = 't';
    write_file(dir / "near.tp", near);
    const program_run refused = run_program({tpbuild, dir / "text", dir / "near.tp"});
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err, "output file is not a .tp file: " + dir / "near.tp" + "\n");
    EXPECT_EQ(read_file(dir / "near.tp"), near);
}

// An output that is not a regular file takes the wide index as it comes: the null device.
TEST(wide_tpbuild_layout, the_null_device_takes_a_wide_index)
{
    SKIP_FOR_WINDOWS_PROGRAMS("/dev/null and /dev/full");
    const scratch_dir dir;
    write_file(dir / "text", numbered_text(70000));
    const program_run run = run_program({tpbuild, dir / "text", "/dev/null"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, wide_total_line(70000));
    // A device that takes no byte fails as the entries are written, before the end.
    const program_run full = run_program({tpbuild, dir / "text", "/dev/full"});
    EXPECT_EQ(full.status, 5);
    EXPECT_EQ(full.out, "");
    EXPECT_EQ(full.err, "write error during processing\n");
    const program_run tiny_full = run_program({tpbuild, "--wide", dir / "text", "/dev/full"});
    EXPECT_EQ(tiny_full.status, 5);
}

// --- tpmix of a wide table -----------------------------------------------------------------

// The model's full shuffle from `seed` applied to wide entries: its exchanges worked out on
// their numbers; and its lines.
std::vector<std::uint64_t> model_mix_of_wide(const std::vector<std::uint64_t>& entries, std::uint64_t seed,
                                             std::string& out)
{
    std::vector<std::uint32_t> numbers(entries.size());
    for (std::uint32_t k = 0; k < numbers.size(); ++k)
        numbers[k] = k;
    const mix_outcome outcome = model_full_mix(numbers, seed);
    out = outcome.out;
    std::vector<std::uint64_t> mixed;
    for (const std::uint32_t number : outcome.entries)
        mixed.push_back(entries[number]);
    return mixed;
}

// A wide table gets the whole shuffle, as --full makes it, with or without --full: the
// model's draws, exchanges and lines, past the 32,768 entries the classic draws reach.
TEST(wide_tpmix, shuffles_a_wide_table_whole_as_the_model_with_or_without_full)
{
    const scratch_dir dir;
    const std::string text = numbered_text(70000);
    write_file(dir / "text", text);
    ASSERT_EQ(run_program({tpbuild, "-q", dir / "text", dir / "built.tp"}).status, 0);
    const std::string built = read_file(dir / "built.tp");
    ASSERT_TRUE(built == wide_tp_file_bytes(wide_starts_in(text)));
    std::string out;
    const std::string expected = wide_tp_file_bytes(model_mix_of_wide(wide_starts_in(text), 2026, out));
    for (const bool full : {false, true}) {
        write_file(dir / "t.tp", built);
        std::vector<std::string> command = {tpmix};
        if (full)
            command.emplace_back("--full");
        command.insert(command.end(), {"--seed", "2026", dir / "t.tp"});
        const program_run run = run_program(command);
        EXPECT_EQ(run.status, 0) << full << ": " << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.out == out + "hashing finished\n") << full << ": " << run.out.substr(0, 200);
        const std::string mixed = read_file(dir / "t.tp");
        EXPECT_TRUE(mixed == expected) << (full ? "--full" : "no --full") << ": not the model's table";
        EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"built.tp", "t.tp", "text"}));
    }
}

// The same entries in either layout come out in the same order: tpmix --seed S of a wide
// index, with --full or without, and tpmix --full --seed S of the classic index.
TEST(wide_tpmix, a_wide_table_comes_out_as_the_full_shuffle_of_the_classic_one)
{
    const scratch_dir dir;
    const std::string text = numbered_text(1000);
    write_file(dir / "text", text);
    ASSERT_EQ(run_program({tpbuild, "-q", dir / "text", dir / "classic.tp"}).status, 0);
    ASSERT_EQ(run_program({tpbuild, "-q", "--wide", dir / "text", dir / "wide.tp"}).status, 0);
    ASSERT_EQ(run_program({tpbuild, "-q", "--wide", dir / "text", dir / "wide_full.tp"}).status, 0);
    const program_run classic = run_program({tpmix, "--full", "--seed", "77", dir / "classic.tp"});
    const program_run wide = run_program({tpmix, "--seed", "77", dir / "wide.tp"});
    const program_run wide_full = run_program({tpmix, "--full", "--seed", "77", dir / "wide_full.tp"});
    EXPECT_EQ(classic.status, 0);
    EXPECT_EQ(wide.status, 0);
    EXPECT_EQ(wide_full.status, 0);
    EXPECT_EQ(wide.out, classic.out);
    EXPECT_EQ(wide_full.out, classic.out);
    const std::vector<std::uint32_t> order = tp_file_entries(read_file(dir / "classic.tp"));
    const std::vector<std::uint64_t> same_order(order.begin(), order.end());
    EXPECT_EQ(read_file(dir / "wide.tp"), wide_tp_file_bytes(same_order));
    EXPECT_EQ(read_file(dir / "wide_full.tp"), wide_tp_file_bytes(same_order));
}

TEST(wide_tpmix, quiet_prints_nothing_and_shuffles_alike)
{
    const scratch_dir dir;
    const std::string text = numbered_text(300);
    write_file(dir / "text", text);
    ASSERT_EQ(run_program({tpbuild, "-q", "--wide", dir / "text", dir / "loud.tp"}).status, 0);
    ASSERT_EQ(run_program({tpbuild, "-q", "--wide", dir / "text", dir / "quiet.tp"}).status, 0);
    const program_run loud = run_program({tpmix, "--seed", "5", dir / "loud.tp"});
    const program_run quiet = run_program({tpmix, "--quiet", "--seed", "5", dir / "quiet.tp"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    EXPECT_TRUE(loud.out.starts_with("total strings: 300\nexchanging #1: 0 and ")) << loud.out.substr(0, 80);
    EXPECT_EQ(read_file(dir / "quiet.tp"), read_file(dir / "loud.tp"));
    EXPECT_NE(read_file(dir / "quiet.tp"), wide_tp_file_bytes(wide_starts_in(text)));
}

// From the system's random source: every entry kept, the count and the size too.
TEST(wide_tpmix, a_shuffle_from_the_system_keeps_every_entry)
{
    const scratch_dir dir;
    const std::string text = numbered_text(70000);
    write_file(dir / "text", text);
    ASSERT_EQ(run_program({tpbuild, "-q", dir / "text", dir / "t.tp"}).status, 0);
    const program_run run = run_program({tpmix, "-q", dir / "t.tp"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string mixed = read_file(dir / "t.tp");
    ASSERT_EQ(mixed.size(), 16U + 8U * 70000U);
    EXPECT_EQ(wide_tp_file_count(mixed), 70000U);
    std::vector<std::uint64_t> entries = wide_tp_file_entries(mixed);
    EXPECT_NE(entries, wide_starts_in(text));
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, wide_starts_in(text));
}

// A wide table needs 8 bytes an entry, asked for before anything is written: under a
// memory limit below that, the run is refused at once, with how much it needs, and the
// file is as it was. The table here is a sparse file of 2^25 entries (256 MiB), which
// costs nothing to write.
TEST(wide_tpmix, a_table_larger_than_the_memory_it_may_have_is_refused_before_anything_is_written)
{
    SKIP_FOR_WINDOWS_PROGRAMS("ulimit");
    SKIP_FOR_EMULATED_PROGRAMS("the emulator, not the tool, meets the limit");
    if (is_address_sanitized(tpmix))
        GTEST_SKIP() << "a sanitized program cannot start under a memory limit";
    const scratch_dir dir;
    const std::uint64_t count = std::uint64_t{1} << 25U;
    std::string header = wide_tp_file_bytes({});
    for (int k = 0; k < 8; ++k)
        header[8 + static_cast<std::size_t>(k)] = static_cast<char>((count >> (8 * k)) & 0xFFU);
    write_file(dir / "t.tp", header);
    std::filesystem::resize_file(dir.path / "t.tp", 16 + 8 * count);
    struct stat before { };
    ASSERT_EQ(stat((dir / "t.tp").c_str(), &before), 0);
    // The lowest limit at which the tool starts at all, well below the table's 256 MiB.
    int limit = 8192;
    while (limit < 131072
           && run_in_shell("ulimit -v $1; \"$2\" --version", {std::to_string(limit), tpmix}).status != 0)
        limit += 4096;
    ASSERT_LT(limit, 131072) << "tpmix does not start under any limit tried";
    const program_run run
        = run_in_shell("ulimit -v $1; \"$2\" --seed 1 \"$3\"", {std::to_string(limit), tpmix, dir / "t.tp"});
    EXPECT_EQ(run.status, 6) << "ulimit -v " << limit;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "not enough memory for the table: " + std::to_string(16 + 8 * count) + " bytes\n");
    struct stat after { };
    ASSERT_EQ(stat((dir / "t.tp").c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    std::ifstream kept(dir / "t.tp", std::ios::binary);
    std::string head(16, '\0');
    kept.read(head.data(), 16);
    EXPECT_EQ(head, header);
    EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"t.tp"});
}

}  // namespace
