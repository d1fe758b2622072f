// SPDX-License-Identifier: MIT
// The built tpmix's options as a user meets them: the full shuffle, a seed, quiet runs and
// the command lines that are refused. A seed's mix is compared with the model, byte for
// byte, so every host that runs these must make the same mix.
#include <algorithm>
#include <gtest/gtest.h>
#include <map>

#include "mix_model.h"
#include "program_fixtures.h"
#include "test_programs.h"
#include "test_support.h"

namespace {

// Runs the built tpmix as a separate process and checks its exit status, both output streams and
// the bytes left in the table. A test writes a fresh table into a scratch directory, starts the
// program with some options and hands the result to expect_mix along with what the model makes of
// the same entries. Where no seed is given, the clock is held still or only properties of the
// result are checked, such as the same entries in another order. Refused command lines must end
// with status 1, name the cause before the usage line and leave the table as it was.
constexpr const char* tpmix_usage = "Usage: tpmix <.tp file>\n";

// Writes over a file of the same name, so a test that calls it again starts from the unmixed
// order. The count must fit the 16 bits of the table's count field: 65535 is the most.
std::string table_file(const scratch_dir& dir, const std::string& name, std::uint32_t count)
{
    write_file(dir / name, tp_file_bytes(static_cast<std::uint16_t>(count), distinct_entries(count)));
    return dir / name;
}

// The model's text stops after the exchanges, so the program's closing line is added here. The
// expected file is rebuilt whole from the model's entries, which checks its count and size along
// with the order.
void expect_mix(const program_run& run, const std::string& file, const mix_outcome& expected,
                const std::string& what)
{
    EXPECT_EQ(run.status, 0) << what;
    EXPECT_EQ(run.err, "") << what;
    EXPECT_EQ(run.out, expected.out + "hashing finished\n") << what;
    EXPECT_EQ(read_file(file),
              tp_file_bytes(static_cast<std::uint16_t>(expected.entries.size()), expected.entries))
        << what;
}

// Both ends of the accepted range, 0 and 2^64 - 1, with 1 and a value that looks like a clock
// reading. For the classic mix, 1700000042 gives the generator 61738 (its low 16 bits) and 42
// warm-up draws, and the largest gives 65535 and 15.
const std::uint64_t seeds[] = {0, 1, 1700000042, 18446744073709551615U};

TEST(tpmix_options, a_full_shuffle_from_a_seed_prints_and_writes_what_the_model_does)
{
    // From an empty table and a single entry, where there is nothing to exchange, up to the
    // largest count 16 bits can hold.
    const std::uint32_t counts[] = {0, 1, 2, 5, 250, 65535};
    for (const std::uint32_t count : counts) {
        for (const std::uint64_t seed : seeds) {
            const scratch_dir dir;
            const std::string file = table_file(dir, "t.tp", count);
            const program_run run = run_program({tpmix, "--full", "--seed", std::to_string(seed), file});
            expect_mix(run, file, model_full_mix(distinct_entries(count), seed),
                       std::to_string(count) + " strings, seed " + std::to_string(seed));
        }
    }
}

TEST(tpmix_options, a_seed_alone_mixes_as_the_clock_standing_at_it)
{
    // The remainders mod 100 reach both ends of the warm-up: 0 draws for the first reading and 99
    // for the second. The last one is past 2^32: cut to 32 bits it would be 705032746, with 46
    // warm-up draws in place of 42, so a narrowed seed or clock shows.
    const std::int64_t readings[] = {1700000000, 1700000099, 1765790437, 5000000042};
    for (const std::int64_t reading : readings) {
        const scratch_dir dir;
        // Two files with the same entries, since a run rewrites its file and the two must start
        // alike.
        const std::string seeded = table_file(dir, "seeded.tp", 1001);
        const std::string held = table_file(dir, "held.tp", 1001);
        const program_run by_seed = run_program({tpmix, "--seed", std::to_string(reading), seeded});
        const program_run by_clock = run_program({tpmix, held}, clock_standing_at(reading));
        const std::string what = "at " + std::to_string(reading);
        // Only the seeded run is compared with the model. The two comparisons after it tie the
        // clock's run to the seeded one, and so to the model as well.
        expect_mix(by_seed, seeded, model_mix(distinct_entries(1001), reading), what);
        EXPECT_EQ(by_seed.out, by_clock.out) << what;
        EXPECT_EQ(read_file(seeded), read_file(held)) << what;
    }
    // Seeds that no clock reaches here: the generator gets their low 16 bits, the warm-up
    // (seed mod 100) draws.
    for (const std::uint64_t seed : seeds) {
        const scratch_dir dir;
        const std::string file = table_file(dir, "t.tp", 250);
        const program_run run = run_program({tpmix, "--seed", std::to_string(seed), file});
        expect_mix(run, file, model_seeded_mix(distinct_entries(250), seed), "seed " + std::to_string(seed));
    }
}

// The order of the four entries after a run, as a number from 0 to 23.
int order_of(const std::vector<std::uint32_t>& mixed, const std::vector<std::uint32_t>& entries)
{
    // The entries must come in ascending order, the first of the permutations next_permutation
    // steps through. For a < b < c < d, the order a b d c has rank 1 and d c b a has rank 23.
    std::vector<std::uint32_t> order = entries;
    int rank = 0;
    while (order != mixed) {
        // next_permutation returns false once it wraps round to the ascending order. By then each
        // order has been tried, so the mixed table does not hold the same entries.
        if (!std::next_permutation(order.begin(), order.end()))
            return -1;
        ++rank;
    }
    return rank;
}

// 24 orders, 20 runs expected of each (10 under QEMU, 5 under Wine, where a run takes
// half a second or a second):
// Pearson's statistic with 23 degrees of freedom exceeds 70.55 by chance less than once
// in a million. The order of the exchanges is held
// to the model by the seeded runs above; this holds the system's draws to a uniform
// choice (the classic mix, or draws that favour some entries, show far above it).
TEST(tpmix_options, a_full_shuffle_brings_out_every_order_of_four_about_equally_often)
{
    const scratch_dir dir;
    const std::vector<std::uint32_t> entries = distinct_entries(4);
    std::vector<std::uint32_t> sorted = entries;
    std::sort(sorted.begin(), sorted.end());
    // An empty name from emulator() stands for a native run. Each number is a multiple of 24,
    // giving the 5, 10 or 20 expected runs of each order.
    const int runs = programs_are_windows_programs() ? 120 : *emulator() != '\0' ? 240 : 480;
    std::vector<int> counts(24);
    for (int k = 0; k < runs; ++k) {
        // The table is written anew for each run. If a run went on from the last result, a shuffle
        // that favours some orders would be applied over and over and its bias would fade from the
        // counts.
        const std::string file = table_file(dir, "four.tp", 4);
        const program_run run = run_program({tpmix, "--full", "-q", file});
        ASSERT_EQ(run.status, 0) << run.err;
        const int order = order_of(tp_file_entries(read_file(file)), sorted);
        // A rank of -1 would turn into a huge index in the cast below, so the test has to stop
        // here.
        ASSERT_GE(order, 0);
        ++counts[static_cast<std::size_t>(order)];
    }
    const double expected = runs / 24.0;
    double statistic = 0;
    // With 480 runs, 20 are expected of each order, and one seen 26 times adds 36 / 20 = 1.8 to
    // the sum.
    for (const int count : counts)
        statistic += (count - expected) * (count - expected) / expected;
    EXPECT_LT(statistic, 70.55) << testing::PrintToString(counts);
}

// No seed is given, so there is no model to compare with. The test looks at a few lines of the
// report, at the set of entries and at how many of them stayed in place.
TEST(tpmix_options, a_full_shuffle_moves_the_entries_past_32767)
{
    const scratch_dir dir;
    const std::string file = table_file(dir, "t.tp", 65535);
    const program_run run = run_program({tpmix, "--full", file});
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("total strings: 65535\nexchanging #1: 0 and "));
    // The number of an exchange is one more than the position it starts from, so this line shows
    // the shuffle still at work far beyond position 32767.
    EXPECT_NE(run.out.find("exchanging #65501: 65500 and "), std::string::npos);
    EXPECT_TRUE(run.out.ends_with("hashing finished\n"));
    const std::vector<std::uint32_t> entries = distinct_entries(65535);
    const std::vector<std::uint32_t> mixed = tp_file_entries(read_file(file));
    std::vector<std::uint32_t> sorted = mixed;
    std::sort(sorted.begin(), sorted.end());
    // Equal after sorting means that no entry was lost or doubled, whatever the order.
    EXPECT_EQ(sorted, entries);
    // A uniform order leaves about one of them in place; 20 has a chance below 1e-18.
    int in_place = 0;
    // Counts the 32767 positions from 32768 to 65534. The classic mix leaves these alone and would
    // give 32767 here.
    for (std::size_t k = 32768; k < entries.size(); ++k)
        in_place += mixed[k] == entries[k] ? 1 : 0;
    EXPECT_LT(in_place, 20);
}

TEST(tpmix_options, quiet_runs_print_nothing_and_still_report_failures)
{
    const std::int64_t reading = 1700000042;
    // The first two are the classic mix, which takes its seed from the held clock. The third
    // brings its own seed, so the clock has no part in its result.
    const std::vector<std::vector<std::string>> options
        = {{"-q"}, {"--quiet"}, {"--quiet", "--full", "--seed", "9"}};
    for (const std::vector<std::string>& option : options) {
        const scratch_dir dir;
        const std::string file = table_file(dir, "t.tp", 250);
        std::vector<std::string> command = {tpmix};
        command.insert(command.end(), option.begin(), option.end());
        command.push_back(file);
        const program_run run = run_program(command, clock_standing_at(reading));
        EXPECT_EQ(run.status, 0) << option[0];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        // Only the option list with --full has more than one word, so its length picks the model.
        const mix_outcome expected = option.size() > 1 ? model_full_mix(distinct_entries(250), 9)
                                                       : model_mix(distinct_entries(250), reading);
        EXPECT_EQ(tp_file_entries(read_file(file)), expected.entries) << option.size();

        // The same command again, with just the file name changed: quiet applies to standard
        // output, and the error still goes to standard error.
        command.back() = dir / "missing.tp";
        const program_run missing = run_program(command);
        EXPECT_EQ(missing.status, 2);
        EXPECT_EQ(missing.out, "");
        EXPECT_EQ(missing.err,
                  ".tp file open error: " + dir / "missing.tp" + "\n"
                      + missing_file_line(dir / "missing.tp"));
    }
}

TEST(tpmix_options, a_seed_that_is_not_a_number_from_0_to_2_to_the_64_less_1_is_named_before_the_usage_line)
{
    // The first long number is 2^64, one more than the largest seed. Several of the others would
    // pass a plain strtoull, which skips leading blanks, takes a sign (-1 becomes 2^64 - 1) and
    // stops quietly at the first character that is not a digit, so that 12abc reads as 12.
    const std::string refused[]
        = {"",     "-1",    "+1",  " 1",  "1 ",  "18446744073709551616", "99999999999999999999",
           "0x10", "12abc", "1.5", "1e3", "t.tp"};
    const scratch_dir dir;
    const std::string file = table_file(dir, "t.tp", 8);
    const std::string before = read_file(file);
    for (const std::string& seed : refused) {
        for (const bool full : {false, true}) {
            std::vector<std::string> command = {tpmix};
            if (full)
                command.emplace_back("--full");
            command.insert(command.end(), {"--seed", seed, file});
            const program_run run = run_program(command);
            EXPECT_EQ(run.status, 1) << '"' << seed << '"';
            EXPECT_EQ(run.out, "");
            // The refused text is repeated just as it was given. The empty one leaves nothing
            // between the colon and the line's end.
            EXPECT_EQ(run.err, "invalid seed: " + seed + "\n" + tpmix_usage);
        }
    }
    // No value at all: the file name is taken for it, or nothing follows.
    const program_run file_for_seed = run_program({tpmix, "--seed", file});
    // This command also lacks a file name, as --seed has used up its last word. The seed is the
    // cause that gets named.
    EXPECT_EQ(file_for_seed.status, 1);
    EXPECT_EQ(file_for_seed.err, "invalid seed: " + file + "\n" + tpmix_usage);
    const program_run nothing_after = run_program({tpmix, "--full", "--seed"});
    EXPECT_EQ(nothing_after.status, 1);
    // One side has to be a std::string, as two character pointers cannot be added.
    EXPECT_EQ(nothing_after.err, "missing seed after --seed\n" + std::string(tpmix_usage));
    // The file was written once before the loop, so this one check covers each refused run above.
    EXPECT_EQ(read_file(file), before);
}

TEST(tpmix_options, options_come_before_the_file_name_and_two_dashes_end_them)
{
    const scratch_dir dir;
    const std::string file = table_file(dir, "t.tp", 8);
    const std::string before = read_file(file);
    // A word after -- is a file name even if it starts with a dash, so -q there is one argument
    // too many, while --full after a file name without -- is a misplaced option. An option's name
    // must match in full (--seed1 is unknown), and an equals sign with nothing after it still
    // counts as giving a value.
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{tpmix, file, "--full"}, "options go before the file names: --full"},
        {{tpmix, "--full", file, file}, "too many arguments: " + file},
        {{tpmix, "--fast", file}, "unknown option: --fast"},
        {{tpmix, "-x", file}, "unknown option: -x"},
        {{tpmix, "--seed1", file}, "unknown option: --seed1"},
        {{tpmix, "--full=1", file}, "option takes no value: --full=1"},
        {{tpmix, "--quiet=", file}, "option takes no value: --quiet="},
        {{tpmix, "--seed=x1", file}, "invalid seed: x1"},
        {{tpmix, "--full"}, "missing file name: <.tp file>"},
        {{tpmix, "--"}, "missing file name: <.tp file>"},
        {{tpmix, "--", file, "-q"}, "too many arguments: -q"},
        {{tpmix, "-q", "--full"}, "missing file name: <.tp file>"},
    };
    for (const auto& [command, cause] : refused) {
        const program_run run = run_program(command);
        EXPECT_EQ(run.status, 1) << command[1];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, cause + "\n" + tpmix_usage);
    }
    // The next run relies on this too: it mixes the same file and is compared with the model of
    // the unmixed entries.
    EXPECT_EQ(read_file(file), before);

    const program_run seed_first = run_program({tpmix, "--seed", "3", "--full", "--", file});
    expect_mix(seed_first, file, model_full_mix(distinct_entries(8), 3), "--seed 3 --full --");
}

// --seed=S is --seed S: the same mix.
TEST(tpmix_options, a_seed_after_an_equals_sign_is_the_seed)
{
    const scratch_dir dir;
    for (const std::uint64_t seed : seeds) {
        // Both tables are written again for each seed, as the last round left them mixed.
        const std::string full = table_file(dir, "full.tp", 250);
        const std::string classic = table_file(dir, "classic.tp", 250);
        const std::string value = std::to_string(seed);
        expect_mix(run_program({tpmix, "--full", "--seed=" + value, full}), full,
                   model_full_mix(distinct_entries(250), seed), "--full --seed=" + value);
        expect_mix(run_program({tpmix, "--seed=" + value, classic}), classic,
                   model_seeded_mix(distinct_entries(250), seed), "--seed=" + value);
    }
}

// An option is an option alone too: a file named like one follows `--` or is written as a
// path, and is mixed as any other.
TEST(tpmix_options, a_file_named_like_an_option_is_reached_after_two_dashes_or_by_its_path)
{
    const scratch_dir dir;
    const std::int64_t reading = 1700000042;
    for (const char* name : {"--full", "-q", "--"}) {
        const std::string file = table_file(dir, name, 8);
        const std::string before = read_file(file);
        // The run starts inside the scratch directory, so the bare word could be found there as a
        // file. It is still taken as an option, or as the end of the options, and no file name is
        // left.
        const program_run alone = run_program({tpmix, name}, {}, "/dev/null", dir.path.string());
        EXPECT_EQ(alone.status, 1) << name;
        EXPECT_EQ(alone.out, "") << name;
        EXPECT_EQ(alone.err, "missing file name: <.tp file>\n" + std::string(tpmix_usage)) << name;
        EXPECT_EQ(read_file(file), before) << name;
        const program_run run
            = run_program({tpmix, "--", name}, clock_standing_at(reading), "/dev/null", dir.path.string());
        expect_mix(run, dir / name, model_mix(distinct_entries(8), reading), name);
    }
    // The loop has mixed this file already, and the model starts from the unmixed entries.
    table_file(dir, "--full", 8);
    const program_run after_dashes
        = run_program({tpmix, "--seed", "5", "--", "--full"}, {}, "/dev/null", dir.path.string());
    expect_mix(after_dashes, dir / "--full", model_seeded_mix(distinct_entries(8), 5), "-- --full");
    table_file(dir, "-q", 8);
    // The word starts with a dot, not a dash, so it needs no -- before it to be a file name.
    const program_run by_path
        = run_program({tpmix, "--full", "--seed", "5", "./-q"}, {}, "/dev/null", dir.path.string());
    expect_mix(by_path, dir / "-q", model_full_mix(distinct_entries(8), 5), "./-q");
}

}  // namespace

namespace {

// The system's random source fails from outside, injected by strace: nothing is written
// before the first draw, and the run says why it stopped.
TEST(tpmix_options, a_random_source_that_cannot_be_read_stops_a_full_shuffle)
{
    SKIP_FOR_WINDOWS_PROGRAMS("strace");
    SKIP_FOR_EMULATED_PROGRAMS("QEMU reads the random source for itself too");
    // strace -V prints its version and does nothing else, so any other status than 0 means that
    // strace cannot be used here.
    if (run_program({"strace", "-V"}).status != 0)
        GTEST_SKIP() << "strace is not installed";
    const scratch_dir dir;
    const std::string file = table_file(dir, "t.tp", 250);
    const std::string before = read_file(file);
    // Each getrandom call of the program fails with EIO. The trace goes to /dev/null, away from
    // the standard error that is compared below. Leak detection is off because LeakSanitizer does
    // not work under ptrace, which strace uses.
    const program_run run = run_program({"strace", "-o", "/dev/null", "-e", "trace=getrandom", "-e",
                                         "inject=getrandom:error=EIO", tpmix, "--full", file},
                                        {"ASAN_OPTIONS=detect_leaks=0"});
    // strace ends with the status of the program it ran, so this is tpmix's own.
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.out, "total strings: 250\n");
    EXPECT_EQ(run.err, "read error: random source\n");
    EXPECT_EQ(read_file(file), before);
}

}  // namespace
