// SPDX-License-Identifier: MIT
// The built tpmix as a user meets it. Where a run must be exact, libfaketime holds the
// clock still from outside and the result is compared with the model.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <numeric>
#include <random>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "mix_model.h"
#include "program_fixtures.h"
#include "test_programs.h"
#include "test_support.h"

namespace {

// Runs the built tpmix without options and checks what is left of a table after refusals, complete
// mixes, runs side by side, signals and failed output. A test builds a table, keeps its bytes,
// starts one or more processes and compares the file afterwards. With the clock held, the result
// must equal the model's. On the real clock or after an interruption the order cannot be known,
// and expect_same_table checks that the table still holds the same entries. The locking and signal
// tests use the largest table, 65535 entries, so that a run lasts long enough to be met halfway.
TEST(tpmix, usage_without_exactly_one_name)
{
    const scratch_dir dir;
    const std::string file = built_tp_file(dir, 4);
    const std::string before = read_file(file);
    const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
        {{tpmix}, "missing file name: <.tp file>\n"},
        {{tpmix, file, file}, "too many arguments: " + file + "\n"},
    };
    for (const auto& [command, cause] : commands) {
        const program_run run = run_program(command);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, cause + "Usage: tpmix <.tp file>\n");
    }
    // One check after both commands is enough, as nothing rewrites the file between them.
    EXPECT_EQ(read_file(file), before);
}

TEST(tpmix, a_missing_file_is_not_created)
{
    const scratch_dir dir;
    const program_run run = run_program({tpmix, dir / "missing.tp"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              ".tp file open error: " + dir / "missing.tp" + "\n" + missing_file_line(dir / "missing.tp"));
    // Opening a file for update with a flag that creates it would leave an empty table behind a
    // mistyped name.
    EXPECT_FALSE(file_exists(dir / "missing.tp"));
}

TEST(tpmix, a_file_without_a_count)
{
    const scratch_dir dir;
    // The count takes two bytes, so an empty file and a file of one byte both end before it does.
    for (const std::string& bytes : {std::string{}, bytes_of({1})}) {
        write_file(dir / "short.tp", bytes);
        const program_run run = run_program({tpmix, dir / "short.tp"});
        EXPECT_EQ(run.status, 4);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "read error: number of strings\n");
        EXPECT_EQ(read_file(dir / "short.tp"), bytes);
    }
}

TEST(tpmix, refuses_a_text_passed_for_its_tp_file)
{
    // The first two bytes, the letter A and a space, read as a count in the thousands (8257 or
    // 16672, depending on the byte order). A text of 32 bytes cannot hold that many entries, so
    // the size gives it away.
    const scratch_dir dir;
    const std::string text = "A first string\fand a second one\f";
    write_file(dir / "text", text);
    const program_run run = run_program({tpmix, dir / "text"});
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, ".tp file size does not match its string count: " + dir / "text" + "\n");
    EXPECT_EQ(read_file(dir / "text"), text);
}

TEST(tpmix, with_the_clock_held_still_prints_and_writes_what_the_model_does)
{
    // 40000 goes past position 32767, from where the classic mix leaves the entries alone. The
    // clocks give 0, 99 and 37 warm-up draws.
    const std::uint32_t counts[] = {1, 2, 250, 40000};
    const std::int64_t clocks[] = {1700000000, 1700000099, 1765790437};
    for (const std::uint32_t count : counts) {
        for (const std::int64_t clock : clocks) {
            const scratch_dir dir;
            const std::string file = built_tp_file(dir, count);
            const std::string before = read_file(file);
            // Worked out from the entries the built file really holds, and before the run changes
            // them.
            const mix_outcome expected = model_mix(tp_file_entries(before), clock);

            const program_run run = run_program({tpmix, file}, clock_standing_at(clock));
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.out, expected.out + "hashing finished\n") << count << " strings at " << clock;
            EXPECT_EQ(read_file(file), tp_file_bytes(static_cast<std::uint16_t>(count), expected.entries))
                << count << " strings at " << clock;
        }
    }
}

TEST(tpmix, on_the_real_clock_keeps_count_size_and_entries)
{
    const std::uint32_t counts[] = {1, 2, 250, 40000};
    for (const std::uint32_t count : counts) {
        const scratch_dir dir;
        const std::string file = built_tp_file(dir, count);
        const std::string before = read_file(file);
        const program_run run = run_program({tpmix, file});
        EXPECT_EQ(run.status, 0);
        // Takes the report up to and including its first line end.
        EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
                  "total strings: " + std::to_string(count) + "\n");
        // The closing line is 17 characters long with its line end.
        EXPECT_EQ(run.out.substr(run.out.size() - 17), "hashing finished\n");
        expect_same_table(before, read_file(file));
        // A single entry has no other to change places with, so here the file must be the same
        // byte for byte.
        if (count == 1) {
            EXPECT_EQ(read_file(file), before);
        }
    }
}

TEST(tpmix, runs_started_together_on_one_file_take_turns)
{
    const scratch_dir dir;
    const std::string file = built_tp_file(dir, 65535);
    const std::string before = read_file(file);
    std::vector<pid_t> runs;
    // All four are started before the first is waited for, so that they overlap. Without turns,
    // two runs could read the same entries and write them back over each other's exchanges, which
    // doubles some entries and loses others.
    runs.reserve(4);
    for (int i = 0; i < 4; ++i)
        runs.push_back(start_quietly({tpmix, file}));
    for (const pid_t run : runs) {
        // This is a raw wait status: WEXITSTATUS has a meaning only once WIFEXITED has said that
        // the run ended by itself.
        const int status = wait_for(run);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    expect_same_table(before, read_file(file));
}

TEST(tpmix, an_interrupted_run_never_loses_an_entry)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals");
    SKIP_FOR_EMULATED_PROGRAMS("a long storm, run natively: QEMU delivers the signals itself");
    const scratch_dir dir;
    const std::string file = built_tp_file(dir, 65535);
    const std::string before = read_file(file);

    // Each signal gets ten of the 40 rounds, picked by round / 10: rounds 0 to 9 send SIGINT and
    // 30 to 39 send SIGPIPE. More rounds would need more signals here, or the index leaves the
    // array.
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    int ended_by_signal = 0;
    // The file is not rebuilt between rounds. Each run starts from the table the last one left, so
    // an entry lost in one round stays missing in the later ones.
    signal_storm(
        time_of_run({tpmix, file}), 40,
        [&](int) {
            return start_quietly({tpmix, file});
        },
        [&](pid_t run, int round) { kill(run, signals[round / 10]); },
        [&](int status, const storm_round& round) {
            const int signal = signals[round.round / 10];
            // Either it ends by the signal, as it would have, or it had finished.
            EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == signal)
                        || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
                << "signal " << signal << ", status " << status << ", " << round.where;
            ended_by_signal += WIFSIGNALED(status) ? 1 : 0;
            expect_same_table(before, read_file(file), round.where);
        });
    // If each run had finished before its signal came, the rounds would have shown nothing about
    // interruptions.
    EXPECT_GT(ended_by_signal, 0);
}

TEST(tpmix, a_reader_that_goes_away_ends_the_run_by_sigpipe_with_the_table_whole)
{
    SKIP_FOR_WINDOWS_PROGRAMS("SIGPIPE");
    const scratch_dir dir;
    const std::string file = built_tp_file(dir, 65535);
    const std::string before = read_file(file);
    // The reader is gone before the run starts, so its first line written meets none.
    const int status = wait_for(start_without_reader({tpmix, file}));
    // The run must end by the signal itself, not by an exit status that reports a failed write.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    expect_same_table(before, read_file(file));
}

TEST(tpmix, started_with_a_signal_ignored_keeps_it_ignored)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals");
    const scratch_dir dir;
    const std::string file = built_tp_file(dir, 65535);
    const std::string before = read_file(file);
    // As nohup does: the hang-up is ignored before the run starts (the shell's trap, kept
    // across exec), then sent while the run waits for the lock the test holds: past its
    // start, its handlers set, with the whole mix still to come.
    const int held = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // flock grants an exclusive lock on a descriptor open only for reading. The lock belongs to
    // the open file, so a copy of the descriptor inherited by the run would keep it held after the
    // close below. O_CLOEXEC prevents that.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // The words after the script become $0, $1 and $2, so bash executes tpmix with the file. exec
    // keeps the process, so run.pid is tpmix itself and the signal sent to it does not stop at a
    // shell.
    running_program run
        = start_program({"bash", "-c", "trap '' HUP; exec \"$1\" \"$2\"", "bash", tpmix, file}, {}, 2);
    const bool waited = wait_for_lock_waiter(file);
    if (waited)
        kill(run.pid, SIGHUP);
    // Closing the descriptor releases the lock, without which the run could not go on and finish
    // would wait for it in vain. The assertion on waited comes after finish, so the process is
    // collected even when the test fails.
    close(held);
    const program_run done = finish(run);
    ASSERT_TRUE(waited) << "tpmix never waited for the lock";
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.signal, 0);
    EXPECT_TRUE(done.out.ends_with("hashing finished\n")) << done.out.substr(0, 80);
    expect_same_table(before, read_file(file));
}

TEST(tpmix, a_report_that_cannot_be_written_is_a_failure_after_a_complete_mix)
{
    SKIP_FOR_WINDOWS_PROGRAMS("/dev/full");
    const std::int64_t clock = 1700000042;
    const scratch_dir dir;
    const std::string file = built_tp_file(dir, 250);
    // Has to come before the run, which changes the entries it reads.
    const std::vector<std::uint32_t> expected = model_mix(tp_file_entries(read_file(file)), clock).entries;
    // Writes to /dev/full fail with ENOSPC. The shell sets up the redirection and ends with
    // tpmix's status, as that is its last command.
    const program_run run
        = run_program({"sh", "-c", "\"$1\" \"$2\" > /dev/full", "sh", tpmix, file}, clock_standing_at(clock));
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(run.err, "write error on standard output\n");
    // The output fails, but the exchanges are all made: the table is the model's, not one left
    // halfway.
    EXPECT_EQ(tp_file_entries(read_file(file)), expected);
}

}  // namespace

// Different seconds can give the classic mix alike: the generator's seed is 16 bits of
// the clock and its warm-up the clock's remainder mod 100, and a table of a few dozen
// entries has few enough mixes within reach that two seconds of one day meet. The README
// and the page say so; here two such seconds, found by the model, mix a file alike.
TEST(tpmix, different_seconds_can_give_the_same_classic_mix)
{
    // The entries are simply numbers from 0 to 36, so the model's result is the permutation itself
    // and can serve as the key of the map.
    std::vector<std::uint32_t> entries(37);
    std::iota(entries.begin(), entries.end(), 0U);
    std::map<std::vector<std::uint32_t>, std::int64_t> second_of_mix;
    std::int64_t first = -1;
    std::int64_t second = -1;
    // Goes through the 86400 seconds of one day. Two clocks give the generator the same seed and
    // the same warm-up only if they lie a multiple of 1638400 seconds apart (divisible by both
    // 65536 and 100), about 19 days. A pair found here therefore starts from different values and
    // still ends in the same order.
    for (std::int64_t clock = 1'700'000'000; clock < 1'700'086'400 && first < 0; ++clock) {
        // emplace keeps the value already stored for a mix, so on a repeat the iterator leads to
        // the earlier second.
        const auto [seen, new_mix] = second_of_mix.emplace(model_mix(entries, clock).entries, clock);
        if (!new_mix) {
            first = seen->second;
            second = clock;
        }
    }
    ASSERT_GE(first, 0) << "no two seconds of a day mix 37 entries alike";
    const scratch_dir dir;
    const std::string file = built_tp_file(dir, 37);
    const std::string built = read_file(file);
    ASSERT_EQ(run_program({tpmix, file}, clock_standing_at(first)).status, 0);
    const std::string mixed_first = read_file(file);
    // The second run must start from the same order as the first, which has rewritten the file.
    write_file(file, built);
    ASSERT_EQ(run_program({tpmix, file}, clock_standing_at(second)).status, 0);
    EXPECT_EQ(read_file(file), mixed_first) << "seconds " << first << " and " << second;
    // Without this, two runs that changed nothing would pass as alike.
    EXPECT_NE(mixed_first, built);
}
