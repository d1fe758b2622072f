// SPDX-License-Identifier: MIT
// The built tpcheck as a user meets it: standard output, standard error and exit status
// compared exactly, and both files as they were after every run.
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "mix_model.h"
#include "program_fixtures.h"
#include "test_programs.h"
#include "test_support.h"

namespace {

// Runs tpcheck on a text and a .tp file written for it, and checks that neither changed.
program_run check(const scratch_dir& dir, const std::string& text, const std::string& tp_file)
{
    write_file(dir / "text", text);
    write_file(dir / "text.tp", tp_file);
    program_run run = run_program({tpcheck, dir / "text", dir / "text.tp"});
    EXPECT_EQ(read_file(dir / "text"), text);
    EXPECT_EQ(read_file(dir / "text.tp"), tp_file);
    return run;
}

// Each pair_verdict carries a text, a .tp file and the status and output expected for them, so a
// new case is a new entry in pair_verdicts() and needs no code here.
class tpcheck_verdicts : public testing::TestWithParam<pair_verdict> { };

TEST_P(tpcheck_verdicts, says_exactly_what_it_finds)
{
    const pair_verdict& c = GetParam();
    const scratch_dir dir;
    const program_run run = check(dir, c.text, c.tp_file);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.check_out);
    // The size message names the .tp file, which only the run knows.
    EXPECT_EQ(run.err, c.err.ends_with(": ") ? c.err + (dir / "text.tp") + "\n" : c.err);
}

// The suffix comes from the case's own description, so a failure names the pair rather than its
// position. GoogleTest needs these suffixes to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(pairs, tpcheck_verdicts, testing::ValuesIn(pair_verdicts()),
                         [](const testing::TestParamInfo<pair_verdict>& param_info) {
                             return test_name(param_info.param.what);
                         });

// tpbuild writes the index and tpcheck reads it back, so the two programs are held to the same
// idea of where strings start.
TEST(tpcheck, every_fresh_index_matches_in_text_order)
{
    // The last text has 65534 separators and so 65535 strings, the most the classic layout holds.
    // The empty text still has one string, starting at 0.
    const std::string texts[] = {"", "\f\f\f", "one\ftwo\f", "x\r\n\x1A\fy", std::string(65534, '\f')};
    for (const std::string& text : texts) {
        const scratch_dir dir;
        write_file(dir / "text", text);
        const program_run build = run_program({tpbuild, dir / "text", dir / "text.tp"});
        ASSERT_EQ(build.status, 0);
        // The count is taken from the file just built, and the zero in the expected line says that
        // no entry is out of text order.
        const unsigned count = tp_file_count(read_file(dir / "text.tp"));
        const program_run run = run_program({tpcheck, dir / "text", dir / "text.tp"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, match_line(count, 0)) << text.size() << " bytes";
    }
}

// The expected number of moved entries comes from the model's shuffle, not from the file tpmix
// wrote, so tpmix and tpcheck must both be right for the counts to agree.
TEST(tpcheck, counts_the_entries_a_mix_moved)
{
    const std::int64_t clock = 1700000042;
    const scratch_dir dir;
    std::string text;
    // Every one of the 999 strings ends in a separator, so an empty string follows the last one
    // and the table has 1000 entries.
    for (int k = 0; k < 999; ++k)
        text += "string " + std::to_string(k) + "\f";
    write_file(dir / "text", text);
    ASSERT_EQ(run_program({tpbuild, dir / "text", dir / "text.tp"}).status, 0);
    const std::vector<std::uint32_t> in_order = tp_file_entries(read_file(dir / "text.tp"));
    // With the clock held still, tpmix makes the same shuffle as the model given that clock value.
    const program_run mix = run_program({tpmix, dir / "text.tp"}, clock_standing_at(clock));
    ASSERT_EQ(mix.status, 0);

    const std::vector<std::uint32_t> mixed = model_mix(in_order, clock).entries;
    unsigned moved = 0;
    // An entry counts as moved when it differs from the text-order entry at the same place, so a
    // swap of two different entries counts as two.
    for (std::size_t k = 0; k < mixed.size(); ++k)
        moved += mixed[k] != in_order[k] ? 1U : 0U;
    // A shuffle that moved nothing would make this the same check as for a fresh index.
    ASSERT_GT(moved, 0U);
    const program_run run = run_program({tpcheck, dir / "text", dir / "text.tp"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, match_line(1000, moved));
}

TEST(tpcheck, usage_without_exactly_two_names)
{
    const scratch_dir dir;
    // Each command is paired with the first line expected on standard error; the usage line after
    // it is common to all. With three names, the message quotes the first one too many.
    const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
        {{tpcheck}, "missing file names: <infile> <.tp file>\n"},
        {{tpcheck, dir / "text"}, "missing file name: <.tp file>\n"},
        {{tpcheck, dir / "a", dir / "b", dir / "c"}, "too many arguments: " + dir / "c" + "\n"},
    };
    for (const auto& [command, cause] : commands) {
        const program_run run = run_program(command);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, cause + "Usage: tpcheck <infile> <.tp file>\n");
    }
}

TEST(tpcheck, files_that_cannot_be_opened_or_read)
{
    const scratch_dir dir;
    for (const refused_pair& c : refused_pairs(dir)) {
        const program_run run = run_program({tpcheck, c.text, c.tp_file});
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        EXPECT_EQ(run.err, c.err) << c.what;
    }
    // A .tp file that is missing must not be created by the attempt to check it.
    EXPECT_FALSE(file_exists(dir / "missing.tp"));
}

TEST(tpcheck, reads_both_files_from_pipes)
{
    SKIP_FOR_WINDOWS_PROGRAMS("pipes through /dev/stdin");
    const scratch_dir dir;
    write_file(dir / "text", "a\fbb\fccc");
    // The strings start at 0, 2 and 5. The table holds 2, 0, 5, so the first two entries are out
    // of place and the third is not: two moved of three.
    write_file(dir / "text.tp", tp_file_bytes(3, {2, 0, 5}));
    // The process substitution needs bash rather than plain sh. The word after the script becomes
    // $0, so the text is $1, the .tp file $2 and the program $3.
    const program_run run = run_program({"bash", "-c", "cat \"$1\" | \"$3\" /dev/stdin <(cat \"$2\")", "bash",
                                         dir / "text", dir / "text.tp", tpcheck});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, match_line(3, 2));
}

// /dev/full can be opened but refuses each write with ENOSPC. The pair itself matches, so the
// failure status can come only from the output.
TEST(tpcheck, a_verdict_that_cannot_be_written_is_a_failure)
{
    SKIP_FOR_WINDOWS_PROGRAMS("/dev/full");
    const scratch_dir dir;
    write_file(dir / "text", "a\fb");
    write_file(dir / "text.tp", tp_file_bytes(2, {0, 2}));
    const program_run run = run_program(
        {"sh", "-c", "\"$1\" \"$2\" \"$3\" > /dev/full", "sh", tpcheck, dir / "text", dir / "text.tp"});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.err, "write error on standard output\n");
}

TEST(tpcheck, waits_for_a_tp_file_being_written)
{
    SKIP_FOR_WINDOWS_PROGRAMS("flock from the test");
    const scratch_dir dir;
    write_file(dir / "text", "a\fb");
    write_file(dir / "text.tp", "half");
    // O_CLOEXEC keeps the descriptor out of the tpcheck started below. A flock lock belongs to the
    // open file description, so an inherited copy would keep it held after the close here.
    const int held = open((dir / "text.tp").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    // The run blocks until the lock is released, so it needs a thread of its own while the test
    // plays the writer.
    std::thread checker([&] {
        const program_run run = run_program({tpcheck, dir / "text", dir / "text.tp"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, match_line(2, 2));
    });
    // The table is completed only once tpcheck is seen waiting; otherwise a late start could find
    // the finished file and pass without having waited.
    ASSERT_TRUE(wait_for_lock_waiter(dir / "text.tp"));
    write_file(dir / "text.tp", tp_file_bytes(2, {2, 0}));  // the writer finishes
    // Closing the only descriptor releases the lock and lets tpcheck read the table 2, 0, where
    // both entries are moved.
    close(held);
    // The thread uses dir by reference, so it must end before the directory goes out of scope.
    checker.join();
}

}  // namespace
