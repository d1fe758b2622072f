// SPDX-License-Identifier: MIT
// The built tpmix --full as a user meets it: the whole shuffle is made in memory and the
// table written once, into a new file that takes the old one's place, so that a run killed
// at any moment leaves the old table or the new one; where no new file can keep all the
// old one is, or take its place, the exchanges are written in place, one by one.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "mix_model.h"
#include "program_fixtures.h"
#include "test_programs.h"
#include "test_support.h"

namespace {

std::string table_of(const std::vector<std::uint32_t>& entries)
{
    return tp_file_bytes(static_cast<std::uint16_t>(entries.size()), entries);
}

std::string full_mix_of(std::uint32_t count, std::uint64_t seed)
{
    return table_of(model_full_mix(distinct_entries(count), seed).entries);
}

std::vector<std::string> full_shuffle(const std::string& file, std::uint64_t seed)
{
    return {tpmix, "--full", "--seed", std::to_string(seed), file};
}

struct stat status_of_path(const std::string& path)
{
    struct stat status { };
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status;
}

// How many calls of `call` the run made, as strace saw them begin, on a descriptor whose
// path (strace -y) holds `on`, or on any.
program_run traced(const scratch_dir& dir, const std::vector<std::string>& options,
                   const std::vector<std::string>& command)
{
    std::vector<std::string> traced_command = {"strace", "-o", dir / "trace"};
    traced_command.insert(traced_command.end(), options.begin(), options.end());
    traced_command.insert(traced_command.end(), command.begin(), command.end());
    return run_program(traced_command, for_strace({}));
}

TEST(tpmix_full, replaces_the_file_with_one_that_keeps_its_mode_and_writes_the_table_once)
{
    SKIP_WITHOUT_STRACE();
    const scratch_dir dir;
    const std::string file = dir / "t.tp";
    write_file(file, table_of(distinct_entries(65535)));
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    const struct stat before = status_of_path(file);

    const program_run run
        = traced(dir, {"-y", "-e", "trace=pread64,pwrite64,fdatasync,renameat"}, full_shuffle(file, 9));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, model_full_mix(distinct_entries(65535), 9).out + "hashing finished\n");
    EXPECT_EQ(read_file(file), full_mix_of(65535, 9));
    const struct stat after = status_of_path(file);
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file in the old one's place";
    EXPECT_EQ(after.st_mode & 07777, 0640U);
    const std::string trace = read_file(dir / "trace");
    EXPECT_EQ(calls_of(trace, "pread64", "t.tp>"), 2) << "the count, then the table";
    EXPECT_EQ(calls_of(trace, "pwrite64"), 1);
    EXPECT_EQ(calls_of(trace, "renameat"), 1);
    std::filesystem::remove(dir / "trace");
    EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"t.tp"});
}

// Another hard link would keep the old table under its name: the file itself gets the
// exchanges, two writes each, and both names show the new table.
TEST(tpmix_full, a_file_with_a_second_link_gets_the_exchanges_in_place)
{
    SKIP_WITHOUT_STRACE();
    const scratch_dir dir;
    const std::string file = dir / "t.tp";
    write_file(file, table_of(distinct_entries(250)));
    ASSERT_EQ(link(file.c_str(), (dir / "other.tp").c_str()), 0);
    const struct stat before = status_of_path(file);

    const program_run run = traced(dir, {"-e", "trace=pwrite64,renameat"}, full_shuffle(file, 9));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, model_full_mix(distinct_entries(250), 9).out + "hashing finished\n");
    EXPECT_EQ(read_file(file), full_mix_of(250, 9));
    EXPECT_EQ(read_file(dir / "other.tp"), full_mix_of(250, 9));
    const struct stat after = status_of_path(file);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
    EXPECT_EQ(after.st_nlink, 2U);
    const std::string trace = read_file(dir / "trace");
    EXPECT_EQ(calls_of(trace, "pwrite64"), 2 * 249) << "two writes for each of the 249 exchanges";
    EXPECT_EQ(calls_of(trace, "renameat"), 0);
}

// The new file fails at each of its steps in turn, from outside (strace): it is gone, and
// the same exchanges go into the file itself, so the run still ends with the new table.
TEST(tpmix_full, a_new_file_that_fails_leaves_the_exchanges_to_the_file_itself)
{
    SKIP_WITHOUT_STRACE();
    struct failure {
        const char* call;
        const char* error;
    };
    const failure failures[] = {
        {"pwrite64", "ENOSPC"},  // the new table's one write
        {"fdatasync", "EIO"},  // its flush
        {"linkat", "EIO"},  // its temporary name
        {"renameat", "EXDEV"},  // the name it takes: not possible here
        {"renameat", "EIO"},
    };
    for (const failure& f : failures) {
        const std::string where = std::string(f.call) + " " + f.error;
        const scratch_dir dir;
        const std::string file = dir / "t.tp";
        write_file(file, table_of(distinct_entries(250)));
        const struct stat before = status_of_path(file);
        const program_run run = traced(dir,
                                       {"-e", "trace=pwrite64," + std::string(f.call), "-e",
                                        "inject=" + std::string(f.call) + ":error=" + f.error + ":when=1"},
                                       full_shuffle(file, 5));
        EXPECT_EQ(run.status, 0) << where << ": " << run.err;
        EXPECT_EQ(run.out, model_full_mix(distinct_entries(250), 5).out + "hashing finished\n") << where;
        EXPECT_EQ(read_file(file), full_mix_of(250, 5)) << where;
        EXPECT_EQ(status_of_path(file).st_ino, before.st_ino) << where << ": written in place";
        // The new table's one write, failed or not, then two for each exchange.
        EXPECT_EQ(calls_of(read_file(dir / "trace"), "pwrite64"), 1 + 2 * 249) << where;
        std::filesystem::remove(dir / "trace");
        EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"t.tp"}) << where;
    }
}

// Nothing is written before the last draw: a random source that fails midway leaves the
// table as it was.
TEST(tpmix_full, a_random_source_that_fails_midway_leaves_the_table_as_it_was)
{
    SKIP_WITHOUT_STRACE();
    SKIP_FOR_EMULATED_PROGRAMS("QEMU reads the random source for itself too");
    const scratch_dir dir;
    const std::string file = dir / "t.tp";
    const std::string before = table_of(distinct_entries(65535));
    write_file(file, before);
    const program_run run
        = traced(dir, {"-e", "trace=getrandom,pwrite64", "-e", "inject=getrandom:error=EIO:when=3+"},
                 {tpmix, "--full", file});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.err, "read error: random source\n");
    EXPECT_TRUE(run.out.starts_with("total strings: 65535\nexchanging #1: 0 and ")) << run.out.substr(0, 80);
    // Blocks of draws came before it failed (the C library may have made the first call).
    EXPECT_NE(run.out.find("exchanging #1001: 1000 and "), std::string::npos);
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(calls_of(read_file(dir / "trace"), "pwrite64"), 0);
    std::filesystem::remove(dir / "trace");
    EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"t.tp"});
}

// SIGKILL, alone or after SIGSTOP, and the signals a run holds off, at random moments:
// the table is the old one or the model's new one, byte for byte, and nothing is left in
// its directory but the temporary name of the one moment between naming the new file and
// renaming it, which the next run removes.
TEST(tpmix_full, a_run_killed_at_any_moment_leaves_the_old_table_or_the_new_one)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals");
    const scratch_dir dir;
    const std::string file = dir / "t.tp";
    const std::string old_table = table_of(distinct_entries(65535));
    const std::string new_table = full_mix_of(65535, 9);
    write_file(file, old_table);
    const std::chrono::microseconds whole_run = time_of_run(full_shuffle(file, 9));
    ASSERT_EQ(read_file(file), new_table);

    int old_left = 0;
    int new_left = 0;
    const auto signal_of = [](int round) { return round < 30 ? SIGKILL : round % 2 == 0 ? SIGINT : SIGTERM; };
    signal_storm(
        whole_run, 50,
        [&](int) {
            write_file(file, old_table);
            return start_quietly(full_shuffle(file, 9));
        },
        [&](pid_t run, int round) {
            if (signal_of(round) == SIGKILL && round % 2 == 1)
                kill(run, SIGSTOP);
            kill(run, signal_of(round));
        },
        [&](int status, const storm_round& round) {
            const int signal = signal_of(round.round);
            const std::string where = "signal " + std::to_string(signal) + ", " + round.where;
            EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == signal)
                        || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
                << where << ", status " << status;
            const std::string left = read_file(file);
            EXPECT_TRUE(left == old_table || left == new_table) << where;
            old_left += left == old_table ? 1 : 0;
            new_left += left == new_table ? 1 : 0;
            std::vector<std::string> entries = directory_entries(dir.path);
            std::erase_if(entries, [](const std::string& name) { return is_leftover_of(name, "t.tp"); });
            EXPECT_EQ(entries, std::vector<std::string>{"t.tp"}) << where;
            EXPECT_LE(directory_entries(dir.path).size(), 2U) << where;
        });
    std::cout << "old table left " << old_left << " times, new table " << new_left << " times\n";
    ASSERT_EQ(run_program(full_shuffle(file, 9)).status, 0);
    EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"t.tp"});
}

// Runs started together wait for one another; each that waited follows the name to the
// file the run before it put in place, so each shuffle builds on the last: the table is the
// model's shuffle made four times over.
TEST(tpmix_full, runs_started_together_each_shuffle_the_table_the_last_one_left)
{
    const scratch_dir dir;
    const std::string file = dir / "t.tp";
    write_file(file, table_of(distinct_entries(20000)));
    std::vector<pid_t> runs;
    runs.reserve(4);
    for (int i = 0; i < 4; ++i)
        runs.push_back(start_quietly(full_shuffle(file, 3)));
    for (const pid_t run : runs) {
        const int status = wait_for(run);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::vector<std::uint32_t> expected = distinct_entries(20000);
    for (int i = 0; i < 4; ++i)
        expected = model_full_mix(expected, 3).entries;
    EXPECT_EQ(read_file(file), table_of(expected));
    EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"t.tp"});
}

}  // namespace
