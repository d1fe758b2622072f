// SPDX-License-Identifier: MIT
// The built tpmix --full as a user meets it: the whole shuffle is made in memory and the
// table written once, into the file itself through its journal, so that a run killed at
// any moment leaves the old table or the new one, and the file stays the same file.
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

// The journal, then the table in one write, then the journal cut off: three writes and
// three flushes whatever the count, no rename, and the same file under its name.
TEST(tpmix_full, writes_the_table_once_into_the_file_itself_through_its_journal)
{
    SKIP_WITHOUT_STRACE();
    const scratch_dir dir;
    const std::string file = dir / "t.tp";
    write_file(file, table_of(distinct_entries(65535)));
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    const struct stat before = status_of_path(file);

    const program_run run = traced(
        dir, {"-y", "-e", "trace=pread64,pwrite64,fdatasync,ftruncate,renameat,rename,linkat,unlinkat"},
        full_shuffle(file, 9));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, model_full_mix(distinct_entries(65535), 9).out + "hashing finished\n");
    EXPECT_EQ(read_file(file), full_mix_of(65535, 9));
    const struct stat after = status_of_path(file);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file";
    EXPECT_EQ(after.st_mode & 07777, 0640U);
    const std::string trace = read_file(dir / "trace");
    EXPECT_EQ(calls_of(trace, "pread64", "t.tp>"), 2) << "the count, then the table";
    EXPECT_EQ(calls_of(trace, "pwrite64"), 3) << "the journal's trailer and saved table, then the table";
    EXPECT_EQ(calls_of(trace, "fdatasync"), 3);
    EXPECT_EQ(calls_of(trace, "ftruncate"), 1);
    for (const char* call : {"renameat", "rename", "linkat", "unlinkat"})
        EXPECT_EQ(calls_of(trace, call), 0) << call;
    std::filesystem::remove(dir / "trace");
    EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"t.tp"});
}

// Every name of the file shows the new table: the file is written, never replaced.
TEST(tpmix_full, a_file_with_a_second_link_shows_the_new_table_under_both_names)
{
    const scratch_dir dir;
    const std::string file = dir / "t.tp";
    write_file(file, table_of(distinct_entries(250)));
    ASSERT_EQ(link(file.c_str(), (dir / "other.tp").c_str()), 0);
    const struct stat before = status_of_path(file);

    const program_run run = run_program(full_shuffle(file, 9));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, model_full_mix(distinct_entries(250), 9).out + "hashing finished\n");
    EXPECT_EQ(read_file(file), full_mix_of(250, 9));
    EXPECT_EQ(read_file(dir / "other.tp"), full_mix_of(250, 9));
    const struct stat after = status_of_path(file);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2U);
}

// Each step of the change fails in turn, from outside (strace): the run ends with status 4
// and the old table, whole, with no journal left and nothing else in the directory.
TEST(tpmix_full, a_step_of_the_change_that_fails_leaves_the_old_table)
{
    SKIP_WITHOUT_STRACE();
    struct failure {
        const char* call;
        int when;
        const char* error;
        const char* message;
    };
    const failure failures[] = {
        {"pwrite64", 1, "ENOSPC", "write error n1h\n"},  // the journal's trailer
        {"pwrite64", 2, "EFBIG", "write error n1h\n"},  // its saved table
        {"fdatasync", 1, "EIO", "write error n1h\n"},  // its flush
        {"pwrite64", 3, "ENOSPC", "write error n1h\n"},  // the new table
        {"fdatasync", 2, "EIO", "write error on close\n"},  // its flush
        {"ftruncate", 1, "EIO", "write error on close\n"},  // the journal cut off
    };
    for (const failure& f : failures) {
        const std::string where = std::string(f.call) + " " + std::to_string(f.when) + " " + f.error;
        const scratch_dir dir;
        const std::string file = dir / "t.tp";
        const std::string old_table = table_of(distinct_entries(250));
        write_file(file, old_table);
        const program_run run = traced(
            dir,
            {"-e", "trace=" + std::string(f.call), "-e",
             "inject=" + std::string(f.call) + ":error=" + f.error + ":when=" + std::to_string(f.when)},
            full_shuffle(file, 5));
        EXPECT_EQ(run.status, 4) << where;
        EXPECT_EQ(run.err, f.message) << where;
        EXPECT_EQ(run.out, model_full_mix(distinct_entries(250), 5).out) << where;
        EXPECT_EQ(read_file(file), old_table) << where;
        std::filesystem::remove(dir / "trace");
        EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"t.tp"}) << where;
    }
}

// The draws come from a generator in the process, keyed once: after the file is opened, a
// whole shuffle of 65,535 entries asks the system's random source once, for 32 bytes.
TEST(tpmix_full, the_random_source_is_read_once_for_the_whole_shuffle)
{
    SKIP_WITHOUT_STRACE();
    SKIP_FOR_EMULATED_PROGRAMS("QEMU reads the random source for itself too");
    const scratch_dir dir;
    const std::string file = dir / "t.tp";
    const std::string before = table_of(distinct_entries(65535));
    write_file(file, before);
    const program_run run = traced(dir, {"-e", "trace=openat,getrandom"}, {tpmix, "--full", "--quiet", file});
    EXPECT_EQ(run.status, 0) << run.err;
    expect_same_table(before, read_file(file));
    EXPECT_NE(read_file(file), before);
    const std::string trace = read_file(dir / "trace");
    const std::size_t opened = trace.find(file + "\"");
    ASSERT_NE(opened, std::string::npos) << trace;
    const std::string after_open = trace.substr(opened);
    EXPECT_EQ(calls_of(after_open, "getrandom"), 1) << after_open;
    EXPECT_NE(after_open.find(", 32, 0) = 32\n"), std::string::npos) << after_open;
    std::filesystem::remove(dir / "trace");
    EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"t.tp"});
}

// Nothing is written before the last draw: a random source that cannot be read for the
// generator's key stops the shuffle before its first exchange, with the table as it was.
TEST(tpmix_full, a_random_source_that_cannot_be_read_leaves_the_table_as_it_was)
{
    SKIP_WITHOUT_STRACE();
    SKIP_FOR_EMULATED_PROGRAMS("QEMU reads the random source for itself too");
    const scratch_dir dir;
    const std::string file = dir / "t.tp";
    const std::string before = table_of(distinct_entries(65535));
    write_file(file, before);
    const program_run run = traced(
        dir, {"-e", "trace=getrandom,pwrite64", "-e", "inject=getrandom:error=EIO"}, {tpmix, "--full", file});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.err, "read error: random source\n");
    EXPECT_EQ(run.out, "total strings: 65535\n");
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(calls_of(read_file(dir / "trace"), "pwrite64"), 0);
    std::filesystem::remove(dir / "trace");
    EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"t.tp"});
}

// SIGKILL, alone or after SIGSTOP, and the signals a run holds off, at random moments:
// the table as every tool reads it is the old one or the model's new one, byte for byte,
// the file is the same file, and nothing else is ever in its directory. The next run puts
// what a killed one left back in order.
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
    const ino_t inode = status_of_path(file).st_ino;

    int old_left = 0;
    int new_left = 0;
    const auto signal_of = [](int round) { return round < 30 ? SIGKILL : round % 2 == 0 ? SIGINT : SIGTERM; };
    signal_storm(
        whole_run, 50,
        [&](int) {
            write_file(file, old_table);  // in place: the same file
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
            const std::string left = index_as_read(read_file(file));
            EXPECT_TRUE(left == old_table || left == new_table) << where;
            old_left += left == old_table ? 1 : 0;
            new_left += left == new_table ? 1 : 0;
            EXPECT_EQ(status_of_path(file).st_ino, inode) << where;
            EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"t.tp"}) << where;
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
