// SPDX-License-Identifier: MIT
// What a user, or the system, can throw at the built tools, and that no index may be lost
// to: signals at any moment, file-size and memory limits, failed writes and reads, a
// standard stream redirected onto a file the run works on, closed standard streams, and
// a build that replaces an index another run is waiting for.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "mix_model.h"
#include "program_fixtures.h"
#include "test_programs.h"
#include "test_support.h"

namespace {

std::vector<std::string> lines_in(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from = end + 1))
        lines.push_back(text.substr(from, end - from));
    return lines;
}

// What a run does with `file`, as strace sees it: each call that names the file's
// descriptor once the program has opened it, up to the parenthesis ("pwrite64(" ...).
// The loader's own reads before it do not count.
std::vector<std::string> calls_on(const std::string& trace, const std::string& file)
{
    std::vector<std::string> calls;
    std::string descriptor;
    for (const std::string& line : lines_in(trace)) {
        const std::size_t paren = line.find('(');
        if (paren == std::string::npos)
            continue;
        if (line.starts_with("openat(") && line.find("\"" + file + "\"") != std::string::npos) {
            descriptor = line.substr(line.rfind("= ") + 2);
            continue;
        }
        const bool names_descriptor = !descriptor.empty()
            && line.compare(paren + 1, descriptor.size(), descriptor) == 0
            && (line[paren + 1 + descriptor.size()] == ',' || line[paren + 1 + descriptor.size()] == ')');
        if (names_descriptor)
            calls.push_back(line.substr(0, paren + 1));
    }
    return calls;
}

// The calls of `command` traced by strace (all of them: `-e trace=` as given).
std::string trace_of(const scratch_dir& dir, const std::vector<std::string>& command,
                     const std::string& calls, const std::vector<std::string>& environment = {})
{
    std::vector<std::string> traced = {"strace", "-o", dir / "trace", "-e", "trace=" + calls};
    traced.insert(traced.end(), command.begin(), command.end());
    run_program(traced, for_strace(environment));
    return read_file(dir / "trace");
}

// How many `call`s a run makes before it opens `file`: the loader's, which an injection
// counted from the run's own first call must pass over.
int calls_before_opening(const scratch_dir& dir, const std::vector<std::string>& command,
                         const std::string& call, const std::string& file,
                         const std::vector<std::string>& environment = {})
{
    int calls = 0;
    for (const std::string& line : lines_in(trace_of(dir, command, call + ",openat", environment))) {
        if (line.starts_with("openat(") && line.find("\"" + file + "\"") != std::string::npos)
            return calls;
        calls += line.starts_with(call + "(") ? 1 : 0;
    }
    return calls;
}

// A run under strace with the n-th `call` after the program opened `file` made to fail.
program_run run_injected(const scratch_dir& dir, const std::string& call, int n, const std::string& error,
                         const std::string& file, const std::vector<std::string>& command,
                         const std::vector<std::string>& environment = {})
{
    // The counting run works on the file too: it is put back as it was.
    const std::string saved = read_file(file);
    const int before = calls_before_opening(dir, command, call, file, environment);
    write_file(file, saved);
    std::vector<std::string> traced
        = {"strace",
           "-o",
           "/dev/null",
           "-e",
           "trace=" + call,
           "-e",
           "inject=" + call + ":error=" + error + ":when=" + std::to_string(before + n)};
    traced.insert(traced.end(), command.begin(), command.end());
    return run_program(traced, for_strace(environment));
}

// Every signal whose default ends a process, but SIGKILL, as a user or the system sends it.
// 32 and 33 are the two the C library keeps for itself on Linux.
const int ending_signals[]
    = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,  SIGVTALRM, SIGPROF,
       SIGXCPU, SIGTRAP, SIGPIPE, SIGABRT, SIGSEGV, SIGBUS,  SIGRTMIN, 32,        33};

TEST(tpmix_safeguards, a_signal_at_any_moment_ends_the_run_between_exchanges)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals");
    const scratch_dir dir;
    write_file(dir / "text.tp", index_of(65535));
    const std::string before = read_file(dir / "text.tp");
    const std::vector<std::string> mix = {tpmix, dir / "text.tp"};
    constexpr int rounds_per_signal = 3;
    int ended_by_signal = 0;
    signal_storm(
        time_of_run(mix), static_cast<int>(std::size(ending_signals)) * rounds_per_signal,
        [&](int) { return start_quietly(mix); },
        [&](pid_t run, int round) { kill(run, ending_signals[round / rounds_per_signal]); },
        [&](int status, const storm_round& round) {
            const int signal = ending_signals[round.round / rounds_per_signal];
            const std::string where = "signal " + std::to_string(signal) + ", status "
                + std::to_string(status) + ", " + round.where;
            // Either it ends by the signal, as it would have, or it had finished.
            EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == signal)
                        || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
                << where;
            ended_by_signal += WIFSIGNALED(status) ? 1 : 0;
            expect_same_table(before, read_file(dir / "text.tp"), where);
        });
    EXPECT_GT(ended_by_signal, 0);
}

// A write past the limit fails as a write: the exchange is undone and the run says so.
TEST(tpmix_safeguards, a_file_size_limit_fails_a_write_instead_of_killing_the_run)
{
    SKIP_FOR_WINDOWS_PROGRAMS("prlimit");
    for (const int limit : {18, 30}) {
        const scratch_dir dir;
        write_file(dir / "text.tp", index_of(8));
        const std::string before = read_file(dir / "text.tp");
        bool failed_once = false;
        for (std::int64_t clock = 1700000000; clock < 1700000040; ++clock) {
            const program_run run
                = run_program({"prlimit", "--fsize=" + std::to_string(limit), tpmix, dir / "text.tp"},
                              clock_standing_at(clock));
            const std::string where = "limit " + std::to_string(limit) + " at " + std::to_string(clock);
            EXPECT_EQ(run.signal, 0) << where;
            EXPECT_TRUE(
                run.status == 0
                || (run.status == 4 && (run.err == "write error n1h\n" || run.err == "write error n2h\n")))
                << where << ": " << run.status << " " << run.err;
            failed_once = failed_once || run.status == 4;
            expect_same_table(before, read_file(dir / "text.tp"), where);
        }
        EXPECT_TRUE(failed_once) << "limit " << limit;
    }
}

// Each write of an 8-entry run's exchanges in turn, and one deep into a run of 200: the
// exchanges before it are in the file, the one it belongs to is undone, and the message
// names the slot. The run's first two writes are its journal's (its trailer and the table
// as read): either failing leaves the table as it was.
TEST(tpmix_safeguards, a_failed_write_undoes_its_exchange)
{
    SKIP_WITHOUT_STRACE();
    const std::int64_t clock = 1700000200;
    struct write_case {
        std::uint32_t count;
        int failing;
    };
    std::vector<write_case> cases;
    for (int failing = 1; failing <= 8; ++failing)
        cases.push_back({8, failing});
    cases.push_back({200, 50});
    constexpr int journal_writes = 2;
    for (const int journal_write : {1, 2}) {
        const scratch_dir dir;
        write_file(dir / "text.tp", index_of(8));
        const program_run run = run_injected(dir, "pwrite64", journal_write, "EIO", dir / "text.tp",
                                             {tpmix, dir / "text.tp"}, clock_standing_at(clock));
        EXPECT_EQ(run.status, 4) << "journal write " << journal_write;
        EXPECT_EQ(run.err, "write error n1h\n") << "journal write " << journal_write;
        EXPECT_EQ(read_file(dir / "text.tp"), index_of(8)) << "journal write " << journal_write;
    }
    for (const write_case& c : cases) {
        const std::string where = "write " + std::to_string(c.failing) + " of " + std::to_string(c.count);
        const scratch_dir dir;
        write_file(dir / "text.tp", index_of(c.count));
        const program_run run
            = run_injected(dir, "pwrite64", journal_writes + c.failing, "EIO", dir / "text.tp",
                           {tpmix, dir / "text.tp"}, clock_standing_at(clock));
        EXPECT_EQ(run.status, 4) << where;
        EXPECT_EQ(run.err, c.failing % 2 == 1 ? "write error n1h\n" : "write error n2h\n") << where;
        const auto completed = static_cast<std::uint32_t>((c.failing - 1) / 2);
        EXPECT_EQ(tp_file_entries(read_file(dir / "text.tp")),
                  model_mix(entries_of(c.count), clock, completed).entries)
            << where;
    }
}

TEST(tpmix_safeguards, reads_and_flushes_that_fail)
{
    SKIP_WITHOUT_STRACE();
    struct failure {
        const char* call;
        int n;
        const char* message;
        bool mixed;
    };
    const failure failures[] = {
        {"pread64", 1, "read error: number of strings\n", false},
        {"pread64", 2, "write error n1l\n", false},
        {"fdatasync", 1, "write error n1h\n", false},  // the journal's: nothing changed yet
        {"fdatasync", 2, "write error on close\n", false},  // the exchanges': the old table goes back
    };
    const std::int64_t clock = 1700000200;
    for (const failure& f : failures) {
        const scratch_dir dir;
        write_file(dir / "text.tp", index_of(8));
        const program_run run = run_injected(dir, f.call, f.n, "EIO", dir / "text.tp",
                                             {tpmix, dir / "text.tp"}, clock_standing_at(clock));
        const std::string where = std::string(f.call) + " " + std::to_string(f.n);
        EXPECT_EQ(run.status, 4) << where;
        EXPECT_EQ(run.err, f.message) << where;
        const std::vector<std::uint32_t> expected
            = f.mixed ? model_mix(entries_of(8), clock).entries : entries_of(8);
        EXPECT_EQ(tp_file_entries(read_file(dir / "text.tp")), expected) << where;
    }
}

// The table is read once and journalled once (its trailer and the table, flushed); after
// that an exchange is two writes and nothing else, and the end is a flush, the journal cut
// off and a flush.
TEST(tpmix_safeguards, an_exchange_is_two_writes)
{
    SKIP_WITHOUT_STRACE();
    const scratch_dir dir;
    write_file(dir / "text.tp", index_of(1000));
    const std::vector<std::string> calls
        = calls_on(trace_of(dir, {tpmix, dir / "text.tp"},
                            "openat,pread64,pwrite64,read,write,lseek,fdatasync,ftruncate"),
                   dir / "text.tp");
    const auto count_of
        = [&calls](const std::string& call) { return std::count(calls.begin(), calls.end(), call); };
    EXPECT_EQ(count_of("pread64("), 2);  // the count, then the table
    EXPECT_EQ(count_of("pwrite64("), 2 + 1000);  // the journal, then 500 exchanges
    EXPECT_EQ(count_of("fdatasync("), 3);
    EXPECT_EQ(count_of("ftruncate("), 1);
    EXPECT_EQ(calls.size(), 1008U);
}

TEST(tpmix_safeguards, a_closed_standard_output_is_a_failure_after_a_complete_mix)
{
    SKIP_FOR_WINDOWS_PROGRAMS("a shell's redirections");
    // On the real clock: libfaketime keeps a file of its own open, which would take the
    // place of standard output before the program starts.
    const scratch_dir dir;
    write_file(dir / "text.tp", index_of(250));
    const program_run run = run_in_shell("\"$1\" \"$2\" >&-", {tpmix, dir / "text.tp"});
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(run.err, "write error on standard output\n");
    expect_same_table(index_of(250), read_file(dir / "text.tp"), "mix");
    EXPECT_NE(read_file(dir / "text.tp"), index_of(250));
}

TEST(tpbuild_safeguards, a_failed_build_leaves_the_old_index_and_nothing_else)
{
    SKIP_FOR_WINDOWS_PROGRAMS("/proc/self/mem, prlimit and strace");
    struct failure {
        const char* what;
        std::vector<std::string> before_command;  // put before tpbuild
        std::string text;  // empty: /proc/self/mem, whose reading fails
        int status;
        const char* message;
    };
    const std::string old_index = index_of(3);
    const std::vector<failure> failures = {
        {"a wide text past a file-size limit",
         {"prlimit", "--fsize=100"},
         std::string(65535, '\f'),
         5,
         "write error during processing\n"},
        {"a read error", {}, "", 8, "input file read error: /proc/self/mem\n"},
        {"a file-size limit", {"prlimit", "--fsize=100"}, text_of(100), 6, "write error on ending\n"},
        {"a full disk",
         {"strace", "-o", "/dev/null", "-e", "inject=pwrite64:error=ENOSPC"},
         text_of(5),
         6,
         "write error on ending\n"},
        {"the journal's saved bytes",
         {"strace", "-o", "/dev/null", "-e", "inject=pwrite64:error=EIO:when=2"},
         text_of(5),
         6,
         "write error on ending\n"},
        {"the new table",
         {"strace", "-o", "/dev/null", "-e", "inject=pwrite64:error=EIO:when=3"},
         text_of(5),
         6,
         "write error on ending\n"},
        {"the flush to the device",
         {"strace", "-o", "/dev/null", "-e", "inject=fdatasync:error=EIO"},
         text_of(5),
         6,
         "write error on ending\n"},
        {"the flush after the new table",
         {"strace", "-o", "/dev/null", "-e", "inject=fdatasync:error=EIO:when=2"},
         text_of(5),
         6,
         "write error on ending\n"},
        {"the journal cut off",
         {"strace", "-o", "/dev/null", "-e", "inject=ftruncate:error=EIO:when=1"},
         text_of(5),
         6,
         "write error on ending\n"},
        // The old index cannot be put back either: the journal stays, and every tool reads
        // the old index through it until the next run that may write puts it back.
        {"every cut of the file",
         {"strace", "-o", "/dev/null", "-e", "inject=ftruncate:error=EIO"},
         text_of(5),
         6,
         "write error on ending\n"},
    };
    const bool have_strace = strace_available();
    for (const failure& f : failures) {
        if (!f.before_command.empty() && f.before_command[0] == "strace" && !have_strace)
            continue;
        const scratch_dir dir;
        write_file(dir / "text.tp", old_index);
        std::string input = "/proc/self/mem";
        if (!f.text.empty()) {
            input = dir / "text";
            write_file(input, f.text);
        }
        std::vector<std::string> command = f.before_command;
        command.insert(command.end(), {tpbuild, input, dir / "text.tp"});
        const program_run run = run_program(command, {"ASAN_OPTIONS=detect_leaks=0"});
        EXPECT_EQ(run.status, f.status) << f.what;
        EXPECT_EQ(run.signal, 0) << f.what;
        EXPECT_EQ(run.out, "") << f.what;
        EXPECT_EQ(run.err, f.message) << f.what;
        EXPECT_EQ(index_as_read(read_file(dir / "text.tp")), old_index) << f.what;
        if (f.what != std::string("every cut of the file")) {
            EXPECT_EQ(read_file(dir / "text.tp"), old_index) << f.what;
        } else if (have_strace) {
            EXPECT_NE(read_file(dir / "text.tp"), old_index) << "the journal stays";
            EXPECT_EQ(run_program({tpbuild, "--quiet", input, dir / "text.tp"}).status, 0);
            EXPECT_EQ(read_file(dir / "text.tp"), index_of(5)) << "rebuilt over the journal";
        }
        std::vector<std::string> expected = {"text.tp"};
        if (!f.text.empty())
            expected = {"text", "text.tp"};
        EXPECT_EQ(directory_entries(dir.path), expected) << f.what;
    }
}

// Stopped at a random moment, a build either finished or left the old index, and never
// a file of its own behind.
TEST(tpbuild_safeguards, a_stopped_build_leaves_the_old_index)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals");
    const scratch_dir dir;
    std::string text;
    for (int k = 0; k < 60000; ++k)
        text += std::string(500, 'x') + '\f';
    write_file(dir / "text", text);
    const std::string old_index = index_of(3);
    write_file(dir / "text.tp", old_index);
    const std::chrono::microseconds whole_run = time_of_run({tpbuild, dir / "text", dir / "new.tp"});
    const std::string new_index = read_file(dir / "new.tp");

    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM};
    constexpr int rounds_per_signal = 5;
    int stopped = 0;
    signal_storm(
        whole_run, static_cast<int>(std::size(signals)) * rounds_per_signal,
        [&](int) {
            write_file(dir / "text.tp", old_index);
            return start_quietly({tpbuild, dir / "text", dir / "text.tp"});
        },
        [&](pid_t run, int round) { kill(run, signals[round / rounds_per_signal]); },
        [&](int status, const storm_round& round) {
            const int signal = signals[round.round / rounds_per_signal];
            const std::string where = "signal " + std::to_string(signal) + ", status "
                + std::to_string(status) + ", " + round.where;
            const std::string after = read_file(dir / "text.tp");
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), signal) << where;
                EXPECT_TRUE(after == old_index || after == new_index) << where;
                ++stopped;
            } else {
                EXPECT_EQ(WEXITSTATUS(status), 0) << where;
                EXPECT_EQ(after, new_index) << where;
            }
            EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"new.tp", "text", "text.tp"}))
                << where;
        });
    EXPECT_GT(stopped, 0);
}

TEST(tpbuild_safeguards, a_text_without_end_is_stopped_by_ctrl_c_and_leaves_the_old_index)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals and /dev/zero");
    const scratch_dir dir;
    const std::string old_index = index_of(3);
    write_file(dir / "x.tp", old_index);
    const pid_t run = start_quietly({tpbuild, "/dev/zero", dir / "x.tp"});
    // Scanning: past its start, where a signal would end it before it had done anything.
    ASSERT_TRUE(wait_for_bytes_read(run, std::uint64_t{64} << 20U));
    kill(run, SIGINT);
    const int status = wait_for(run);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(read_file(dir / "x.tp"), old_index);
    EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"x.tp"});
}

// The index goes where the name leads, with the file's permissions; a symbolic link stays
// a link, and a file with another hard link is written in place, so both names show the
// new index.
TEST(tpbuild_safeguards, replaces_the_file_a_name_leads_to_and_keeps_its_permissions)
{
    SKIP_FOR_WINDOWS_PROGRAMS("links and permission bits");
    const scratch_dir dir;
    write_file(dir / "text", text_of(5));
    const std::string old_index = index_of(3);
    write_file(dir / "real.tp", old_index);
    ASSERT_EQ(chmod((dir / "real.tp").c_str(), 0640), 0);
    ASSERT_EQ(symlink("real.tp", (dir / "link.tp").c_str()), 0);
    ASSERT_EQ(link((dir / "real.tp").c_str(), (dir / "other.tp").c_str()), 0);

    const program_run run = run_program({tpbuild, dir / "text", dir / "link.tp"});
    EXPECT_EQ(run.status, 0);
    struct stat link_status { };
    ASSERT_EQ(lstat((dir / "link.tp").c_str(), &link_status), 0);
    EXPECT_TRUE(S_ISLNK(link_status.st_mode));
    EXPECT_EQ(read_file(dir / "real.tp"), index_of(5));
    struct stat real_status { };
    ASSERT_EQ(stat((dir / "real.tp").c_str(), &real_status), 0);
    EXPECT_EQ(real_status.st_mode & 07777, 0640U);
    EXPECT_EQ(read_file(dir / "other.tp"), index_of(5));
    EXPECT_EQ(real_status.st_nlink, 2U);

    // A new output gets the permissions a new file gets.
    const program_run fresh
        = run_in_shell("umask 027; \"$1\" \"$2\" \"$3\"", {tpbuild, dir / "text", dir / "new.tp"});
    EXPECT_EQ(fresh.status, 0);
    struct stat fresh_status { };
    ASSERT_EQ(stat((dir / "new.tp").c_str(), &fresh_status), 0);
    EXPECT_EQ(fresh_status.st_mode & 07777, 0640U);
    EXPECT_EQ(directory_entries(dir.path),
              (std::vector<std::string>{"link.tp", "new.tp", "other.tp", "real.tp", "text"}));
}

// Whichever fstat of the run fails, a text is never taken for a different file and
// overwritten.
TEST(tpbuild_safeguards, an_identity_that_cannot_be_read_is_taken_for_the_input)
{
    SKIP_WITHOUT_STRACE();
    for (int failing = 1; failing <= 4; ++failing) {
        const scratch_dir dir;
        write_file(dir / "text", text_of(5));
        const program_run run = run_injected(dir, "newfstatat", failing, "EIO", dir / "text",
                                             {tpbuild, dir / "text", dir / "text"});
        EXPECT_TRUE(run.status == 2 || run.status == 3)
            << "fstat " << failing << ": " << run.status << " " << run.err;
        EXPECT_EQ(read_file(dir / "text"), text_of(5)) << "fstat " << failing;
        EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "trace"}));
    }
}

TEST(every_tool_safeguards, closed_standard_streams_are_never_taken_for_files)
{
    SKIP_FOR_WINDOWS_PROGRAMS("a shell's redirections");
    const scratch_dir dir;
    write_file(dir / "text", text_of(5));
    const program_run build
        = run_in_shell("\"$1\" \"$2\" \"$3\" >&-", {tpbuild, dir / "text", dir / "text.tp"});
    EXPECT_EQ(build.status, 9);
    EXPECT_EQ(build.err, "write error on standard output\n");
    EXPECT_EQ(read_file(dir / "text.tp"), index_of(5));

    const program_run quiet
        = run_in_shell("\"$1\" \"$2\" \"$3\" 2>&- <&-", {tpbuild, dir / "text", dir / "quiet.tp"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "total strings: 5\n");
    EXPECT_EQ(read_file(dir / "quiet.tp"), index_of(5));

    const program_run check
        = run_in_shell("\"$1\" \"$2\" \"$3\" >&-", {tpcheck, dir / "text", dir / "text.tp"});
    EXPECT_EQ(check.status, 5);
    EXPECT_EQ(check.err, "write error on standard output\n");

    const program_run mix = run_in_shell("\"$1\" \"$2\" 2>&- <&-", {tpmix, dir / "text.tp"});
    EXPECT_EQ(mix.status, 0);
    EXPECT_TRUE(mix.out.ends_with("hashing finished\n"));
    expect_same_table(index_of(5), read_file(dir / "text.tp"), "mix");
    EXPECT_EQ(read_file(dir / "text"), text_of(5));
}

// An input shaped as a .tp file is judged by its first two bytes; when they cannot be
// read, it is not judged, and the scan, which reads it as ever, indexes it.
TEST(tpbuild_safeguards, an_input_whose_first_bytes_cannot_be_read_is_not_judged)
{
    SKIP_WITHOUT_STRACE();
    const scratch_dir dir;
    // Count 3, entries 0, 12 and 20: byte 6, the 12, is a form feed.
    write_file(dir / "q.tp", tp_file_bytes(3, {0, 12, 20}));
    const program_run judged = run_program({tpbuild, dir / "q.tp", dir / "out"});
    EXPECT_EQ(judged.status, 2);
    EXPECT_EQ(judged.err, "input file is a .tp file: " + dir / "q.tp" + "\n");
    EXPECT_FALSE(file_exists(dir / "out"));

    const program_run unread
        = run_injected(dir, "pread64", 1, "EIO", dir / "q.tp", {tpbuild, dir / "q.tp", dir / "out"});
    EXPECT_EQ(unread.status, 0) << unread.err;
    EXPECT_EQ(unread.out, "total strings: 2\n");
    EXPECT_EQ(read_file(dir / "out"), tp_file_bytes(2, {0, 7}));
    EXPECT_EQ(read_file(dir / "q.tp"), tp_file_bytes(3, {0, 12, 20}));
}

// A run that fails for any reason while its standard error is appended to a file it names
// writes no message there: the user's text and index stay byte for byte, and the status
// is the one the failure has anyway. Standard error elsewhere gets the message.
TEST(every_tool_safeguards, no_message_lands_in_a_file_the_command_line_names)
{
    SKIP_FOR_WINDOWS_PROGRAMS("a shell's redirections");
    const scratch_dir dir;
    std::filesystem::create_directory(dir.path / "folder");
    struct failing_run {
        std::vector<std::string> command;  // the last word is where standard error goes
        int status;
        std::string message;
    };
    const std::string text = dir / "text";
    const std::string index = dir / "text.tp";
    const std::string missing = dir / "missing";
    const std::string folder = dir / "folder";
    const failing_run runs[] = {
        {{tpbuild, missing, index, index}, 2, "input file open error: " + missing},
        {{tpbuild, folder, index, index}, 2, "input file open error: " + folder},
        {{tpbuild, text, index, "extra", index},
         1,
         "too many arguments: extra\nUsage: tpbuild <infile> <outfile>"},
        {{tpmix, index, "extra", index}, 1, "too many arguments: extra\nUsage: tpmix <.tp file>"},
        {{tpcheck, missing, index, index}, 2, "input file open error: " + missing},
        {{tpcheck, text, missing, text}, 2, ".tp file open error: " + missing},
        {{tpshow, missing, index, index}, 2, "input file open error: " + missing},
        {{tpshow, "--longer", "1", text, index, "0", index},
         1,
         "--longer does not go with an entry number: 0\nUsage: tpshow <infile> <.tp file> [<entry>]"},
    };
    for (const failing_run& run : runs) {
        write_file(text, text_of(5));
        write_file(index, index_of(5));
        std::vector<std::string> arguments = run.command;
        const std::string error_file = arguments.back();
        arguments.pop_back();
        const std::string script = "\"$@\" 2>> \"$ERROR_FILE\"";
        const program_run quiet = run_in_shell(script, arguments, {"ERROR_FILE=" + error_file});
        EXPECT_EQ(quiet.status, run.status) << arguments[0] << " " << arguments[1];
        EXPECT_EQ(read_file(text), text_of(5)) << arguments[0] << " " << arguments[1];
        EXPECT_EQ(read_file(index), index_of(5)) << arguments[0] << " " << arguments[1];

        const program_run told = run_in_shell(script, arguments, {"ERROR_FILE=" + dir / "messages"});
        EXPECT_EQ(told.status, run.status) << arguments[0] << " " << arguments[1];
        EXPECT_TRUE(read_file(dir / "messages").starts_with(run.message))
            << arguments[0] << " " << arguments[1] << ": " << read_file(dir / "messages");
        std::filesystem::remove(dir.path / "messages");
    }
}

// Below some limit the system's dynamic loader itself is killed by SIGSEGV when a mapping
// fails, before the tool's first instruction, at a limit that moves with the size of the
// tools: the limits tested begin where each tool's --version at least ends with a status.
int lowest_limit_the_loader_survives()
{
    int kib = 1024;
    for (const char* tool : {tpbuild, tpmix, tpcheck, tpshow}) {
        while (kib < 16384
               && run_in_shell("ulimit -v $1; \"$2\" --version", {std::to_string(kib), tool}).signal != 0)
            kib += 512;
    }
    return kib;
}

// Under any memory limit a run either cannot start or completes: never an abort, never
// an emptied index.
TEST(every_tool_safeguards, a_memory_limit_stops_a_run_from_starting_never_halfway)
{
    SKIP_FOR_WINDOWS_PROGRAMS("ulimit");
    SKIP_FOR_EMULATED_PROGRAMS("the emulator, not the tool, meets the limit");
    // AddressSanitizer reserves terabytes of address space at start, so no memory limit
    // leaves a sanitized program room to start.
    if (is_address_sanitized(tpbuild))
        GTEST_SKIP() << "a sanitized program cannot start under a memory limit";
    const scratch_dir dir;
    write_file(dir / "text", text_of(1000));
    const std::string old_index = index_of(3);
    for (int kib = lowest_limit_the_loader_survives(); kib <= 16384; kib += 512) {
        const std::string limit = std::to_string(kib);
        const std::string where = "ulimit -v " + limit;
        write_file(dir / "text.tp", old_index);
        const program_run build = run_in_shell("ulimit -v $1; \"$2\" \"$3\" \"$4\"",
                                               {limit, tpbuild, dir / "text", dir / "text.tp"});
        EXPECT_LT(build.status, 128) << where;
        // Just above the size of the program's own mappings, the system's dynamic loader
        // can fail its first allocation and die by SIGSEGV, before any code of the tool
        // runs: a program that cannot print its version there has not started.
        if (run_in_shell("ulimit -v $1; \"$2\" --version", {limit, tpbuild}).status == 0) {
            EXPECT_EQ(build.signal, 0) << where;
        }
        const std::string after = read_file(dir / "text.tp");
        EXPECT_TRUE((build.status == 0 && after == index_of(1000))
                    || (build.status != 0 && after == old_index))
            << where << ": " << build.status << " " << build.err;
        EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "text.tp"})) << where;

        const std::string built = read_file(dir / "text.tp");
        const program_run mix = run_in_shell("ulimit -v $1; \"$2\" \"$3\"", {limit, tpmix, dir / "text.tp"});
        EXPECT_LT(mix.status, 128) << where;
        EXPECT_TRUE(mix.status == 0 || read_file(dir / "text.tp") == built) << where;
        expect_same_table(built, read_file(dir / "text.tp"), where);

        const program_run check = run_in_shell("ulimit -v $1; \"$2\" \"$3\" \"$4\"",
                                               {limit, tpcheck, dir / "text", dir / "text.tp"});
        EXPECT_LT(check.status, 128) << where;
        if (build.status == 0) {
            EXPECT_TRUE(check.status == 0 || check.out.empty()) << where;
        }
    }
}

// A run that waited for the lock of an index that a build replaced meanwhile works on the
// new index, never on the old file the name no longer leads to.
TEST(every_tool_safeguards, a_run_waiting_for_a_replaced_index_follows_it)
{
    SKIP_FOR_WINDOWS_PROGRAMS("flock from the test");
    const scratch_dir dir;
    write_file(dir / "text", text_of(5));
    const std::string old_index = index_of(3);
    for (const bool check : {false, true}) {
        write_file(dir / "text.tp", old_index);
        const int held = open((dir / "text.tp").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        program_run run;
        std::thread waiting([&] {
            run = check ? run_program({tpcheck, dir / "text", dir / "text.tp"})
                        : run_program({tpmix, dir / "text.tp"});
        });
        ASSERT_TRUE(wait_for_lock_waiter(dir / "text.tp"));
        // What a build does: a complete index put in the name's place.
        write_file(dir / "new.tp", index_of(5));
        ASSERT_EQ(rename((dir / "new.tp").c_str(), (dir / "text.tp").c_str()), 0);
        close(held);
        waiting.join();
        EXPECT_EQ(run.status, 0) << (check ? "tpcheck" : "tpmix") << ": " << run.err;
        if (check) {
            EXPECT_EQ(run.out, "index matches its text: total strings 5, out of text order 0\n");
        } else {
            EXPECT_TRUE(run.out.starts_with("total strings: 5\n")) << run.out;
        }
        expect_same_table(index_of(5), read_file(dir / "text.tp"), check ? "tpcheck" : "tpmix");
    }
}

// A build waits for a run that holds the old index, then replaces it.
TEST(tpbuild_safeguards, waits_for_a_reader_of_the_old_index)
{
    SKIP_FOR_WINDOWS_PROGRAMS("flock from the test");
    const scratch_dir dir;
    write_file(dir / "text", text_of(5));
    const std::string old_index = index_of(3);
    write_file(dir / "text.tp", old_index);
    const int held = open((dir / "text.tp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_SH), 0);
    program_run run;
    std::thread build([&] { run = run_program({tpbuild, dir / "text", dir / "text.tp"}); });
    ASSERT_TRUE(wait_for_lock_waiter(dir / "text.tp"));
    EXPECT_EQ(read_file(dir / "text.tp"), old_index);
    close(held);
    build.join();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir / "text.tp"), index_of(5));
}

// A signal delivered at a chosen system call: the run ends by it, and a build that has
// not yet begun to write its new index (its journal written, not the table) leaves the
// old one; one that has finishes it first. Nothing else is ever left.
TEST(tpbuild_safeguards, a_signal_at_each_step_of_the_change)
{
    SKIP_WITHOUT_STRACE();
    struct moment {
        const char* call;
        const char* signal;
        int number;
        bool replaced;
    };
    const moment moments[] = {
        {"pwrite64", "TERM", SIGTERM, false}, {"fdatasync", "TERM", SIGTERM, false},
        {"fdatasync", "33", 33, false},       {"fdatasync", "32", 32, false},
        {"ftruncate", "INT", SIGINT, true},   {"ftruncate", "33", 33, true},
    };
    for (const moment& m : moments) {
        // The emulator keeps the C library's two signals for itself.
        if (m.number >= 32 && *emulator() != '\0')
            continue;
        const scratch_dir dir;
        write_file(dir / "text", text_of(5));
        write_file(dir / "text.tp", index_of(3));
        const program_run run = run_program({"strace", "-o", "/dev/null", "-e",
                                             std::string("inject=") + m.call + ":signal=" + m.signal, tpbuild,
                                             dir / "text", dir / "text.tp"},
                                            for_strace({}));
        const std::string where = std::string(m.call) + " " + m.signal;
        // strace ends as its tracee did: by the signal, or, for the C library's own, with 128 + it.
        EXPECT_TRUE(run.signal == m.number || run.status == 128 + m.number) << where << ": " << run.status;
        EXPECT_EQ(run.out, "") << where;
        EXPECT_EQ(read_file(dir / "text.tp"), m.replaced ? index_of(5) : index_of(3)) << where;
        EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "text.tp"})) << where;
    }
}

// Holding signals off costs a handful of system calls, not one or two a signal: every
// signal that would end the run blocked in one call, five handlers put in place, SIGXFSZ
// ignored, and the signals with handlers unblocked. They are counted from the opening of
// the file on, after which each tool holds them off, so that the C library's calls and a
// sanitizer's at the start are left out.
TEST(every_tool_safeguards, signals_are_held_off_in_a_handful_of_system_calls)
{
    SKIP_WITHOUT_STRACE();
    SKIP_FOR_EMULATED_PROGRAMS("the emulator makes signal calls of its own");
    const scratch_dir dir;
    write_file(dir / "text", text_of(5));
    write_file(dir / "text.tp", index_of(5));
    const std::vector<std::vector<std::string>> runs = {
        {tpmix, "--full", "--seed", "1", "--quiet", dir / "text.tp"},
        {tpmix, "--quiet", dir / "text.tp"},
        {tpbuild, "--quiet", dir / "text", dir / "text.tp"},
    };
    for (const std::vector<std::string>& command : runs) {
        std::vector<std::string> traced
            = {"strace", "-o", dir / "trace", "-e", "trace=openat,rt_sigaction,rt_sigprocmask"};
        traced.insert(traced.end(), command.begin(), command.end());
        const program_run run = run_program(traced, for_strace({}));
        const std::string where = command[0] + " " + command[1];
        EXPECT_EQ(run.status, 0) << where << ": " << run.err;
        const std::string trace = read_file(dir / "trace");
        const std::size_t opened = trace.find(dir / "text.tp\"");
        ASSERT_NE(opened, std::string::npos) << where << ": " << trace;
        const std::string after_open = trace.substr(opened);
        const int calls = calls_of(after_open, "rt_sigaction") + calls_of(after_open, "rt_sigprocmask");
        EXPECT_GE(calls, 1) << where << ": " << after_open;
        EXPECT_LE(calls, 8) << where << ": " << after_open;
    }
}

TEST(tpmix_safeguards, the_signals_the_c_library_keeps_end_the_run_with_the_table_whole)
{
    SKIP_WITHOUT_STRACE();
    SKIP_FOR_EMULATED_PROGRAMS("the emulator keeps these two signals for itself");
    for (const char* signal : {"32", "33"}) {
        const scratch_dir dir;
        write_file(dir / "text.tp", index_of(1000));
        const program_run run = run_program({"strace", "-o", "/dev/null", "-e",
                                             std::string("inject=pwrite64:signal=") + signal + ":when=3",
                                             tpmix, dir / "text.tp"},
                                            for_strace({}));
        EXPECT_TRUE(run.signal == std::stoi(signal) || run.status == 128 + std::stoi(signal)) << signal;
        expect_same_table(index_of(1000), read_file(dir / "text.tp"), signal);
    }
}

// A replaced index that the run follows is checked as the first file was: here it is
// the run's standard output.
TEST(every_tool_safeguards, a_followed_index_that_is_a_standard_stream_is_refused)
{
    SKIP_FOR_WINDOWS_PROGRAMS("flock from the test");
    const scratch_dir dir;
    write_file(dir / "text", text_of(5));
    for (const bool check : {false, true}) {
        write_file(dir / "text.tp", index_of(5));
        write_file(dir / "next.tp", index_of(5));
        const int held = open((dir / "text.tp").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        program_run run;
        std::thread waiting([&] {
            run = check ? run_in_shell("\"$1\" \"$2\" \"$3\" >> \"$4\"",
                                       {tpcheck, dir / "text", dir / "text.tp", dir / "next.tp"})
                        : run_in_shell("\"$1\" \"$2\" >> \"$3\"", {tpmix, dir / "text.tp", dir / "next.tp"});
        });
        ASSERT_TRUE(wait_for_lock_waiter(dir / "text.tp"));
        ASSERT_EQ(rename((dir / "next.tp").c_str(), (dir / "text.tp").c_str()), 0);
        close(held);
        waiting.join();
        const std::string where = check ? "tpcheck" : "tpmix";
        EXPECT_EQ(run.status, check ? 2 : 6) << where;
        EXPECT_EQ(run.err, ".tp file is standard output or standard error: " + dir / "text.tp" + "\n")
            << where;
        EXPECT_EQ(read_file(dir / "text.tp"), index_of(5)) << where;
    }
}

// A build that waited for the old index follows a newer one put in its place, and waits
// for the run that holds that one.
TEST(tpbuild_safeguards, a_build_waiting_for_a_replaced_index_follows_it)
{
    SKIP_FOR_WINDOWS_PROGRAMS("flock from the test");
    const scratch_dir dir;
    write_file(dir / "text", text_of(5));
    write_file(dir / "text.tp", index_of(3));
    write_file(dir / "next.tp", index_of(4));
    const int old_held = open((dir / "text.tp").c_str(), O_RDONLY | O_CLOEXEC);
    const int next_held = open((dir / "next.tp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(old_held, LOCK_EX), 0);
    ASSERT_EQ(flock(next_held, LOCK_EX), 0);
    program_run run;
    std::thread build([&] { run = run_program({tpbuild, dir / "text", dir / "text.tp"}); });
    ASSERT_TRUE(wait_for_lock_waiter(dir / "text.tp"));
    ASSERT_EQ(rename((dir / "next.tp").c_str(), (dir / "text.tp").c_str()), 0);
    close(old_held);
    // The name now leads to the file that the other run holds.
    ASSERT_TRUE(wait_for_lock_waiter(dir / "text.tp"));
    EXPECT_EQ(read_file(dir / "text.tp"), index_of(4));  // still held by the other run
    close(next_held);
    build.join();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir / "text.tp"), index_of(5));
}

TEST(tpbuild_safeguards, a_link_that_leads_nowhere_yet_gets_its_target_made)
{
    SKIP_FOR_WINDOWS_PROGRAMS("symbolic links");
    const scratch_dir dir;
    write_file(dir / "text", text_of(5));
    std::filesystem::create_directory(dir.path / "indexes");
    ASSERT_EQ(symlink("indexes/text.tp", (dir / "link.tp").c_str()), 0);
    const program_run run = run_program({tpbuild, dir / "text", dir / "link.tp"});
    EXPECT_EQ(run.status, 0);
    struct stat link_status { };
    ASSERT_EQ(lstat((dir / "link.tp").c_str(), &link_status), 0);
    EXPECT_TRUE(S_ISLNK(link_status.st_mode));
    EXPECT_EQ(read_file(dir / "indexes/text.tp"), index_of(5));
    EXPECT_EQ(directory_entries(dir.path / "indexes"), std::vector<std::string>{"text.tp"});
}

// Two processes of ours on one file: a check started while a mix holds the file waits for
// the mix, and judges the whole table, never an exchange half made. The mix's progress
// goes to a pipe of one page that the test does not read yet: the mix, holding its lock,
// waits there between two exchanges until the check is seen waiting too.
// A text or an index that is a FIFO nobody writes, or a device, given to a tool that
// reads it by name: a run that waited for a writer would wait for ever, so each is refused
// at once, as a file that cannot be opened (tpshow's text as one it cannot read by
// position), and the pairs before it are told as ever. No test writes the FIFO: `timeout`
// ends a run that waits, which then fails on its status and messages.
struct special_input_case {
    std::vector<std::string> arguments;  // after the tool; "fifo", "text", "text.tp" in the scratch folder
    int status;
    std::string out;
    std::string err;  // "fifo" stands for the FIFO's path, as the message names it
};

std::string in_scratch(const scratch_dir& dir, const std::string& word)
{
    return word == "fifo" || word == "text" || word == "text.tp" ? dir / word : word;
}

std::string with_fifo_path(const scratch_dir& dir, std::string err)
{
    const std::string path = dir / "fifo";
    for (std::size_t at = err.find("fifo"); at != std::string::npos; at = err.find("fifo", at + path.size()))
        err.replace(at, 4, path);
    return err;
}

TEST(every_tool_safeguards, a_fifo_or_a_device_for_a_text_or_an_index_is_refused_at_once)
{
    SKIP_FOR_WINDOWS_PROGRAMS("a FIFO and /dev/zero");
    const scratch_dir dir;
    write_file(dir / "text", three_strings);
    write_file(dir / "text.tp", tp_file_bytes(3, {0, 4, 8}));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The pair that matches, named in its line as one of two.
    const std::string matches = dir / "text" + ", " + dir / "text.tp" + ": " + match_line(3, 0);
    const struct {
        const char* tool;
        special_input_case c;
    } cases[] = {
        {tpcheck, {{"fifo", "text.tp"}, 2, "", "input file open error: fifo\nfifo: not a regular file\n"}},
        {tpcheck, {{"text", "fifo"}, 2, "", ".tp file open error: fifo\nfifo: not a regular file\n"}},
        {tpcheck,
         {{"text", "text.tp", "fifo", "text.tp"},
          2,
          matches,
          "input file open error: fifo\nfifo: not a regular file\n"}},
        {tpcheck,
         {{"text", "text.tp", "text", "fifo"},
          2,
          matches,
          ".tp file open error: fifo\nfifo: not a regular file\n"}},
        {tpcheck,
         {{"/dev/zero", "text.tp"},
          2,
          "",
          "input file open error: /dev/zero\n/dev/zero: not a regular file\n"}},
        {tpcheck,
         {{"text", "/dev/null"}, 2, "", ".tp file open error: /dev/null\n/dev/null: not a regular file\n"}},
        {tpshow, {{"fifo", "text.tp", "0"}, 2, "", "input file is not a regular file: fifo\n"}},
        {tpshow, {{"fifo", "text.tp"}, 2, "", "input file is not a regular file: fifo\n"}},
        {tpshow, {{"text", "fifo", "0"}, 2, "", ".tp file open error: fifo\nfifo: not a regular file\n"}},
        {tpshow, {{"text", "text.tp", "fifo", "text.tp"}, 2, "", "input file is not a regular file: fifo\n"}},
        {tpshow,
         {{"text", "text.tp", "fifo", "text.tp", "0"}, 2, "", "input file is not a regular file: fifo\n"}},
        {tpshow,
         {{"text", "text.tp", "text", "fifo"},
          2,
          "",
          ".tp file open error: fifo\nfifo: not a regular file\n"}},
        {tpshow, {{"/dev/zero", "text.tp", "0"}, 2, "", "input file is not a regular file: /dev/zero\n"}},
        {tpshow,
         {{"text", "/dev/zero"}, 2, "", ".tp file open error: /dev/zero\n/dev/zero: not a regular file\n"}},
        {tpmix, {{"fifo"}, 2, "", ".tp file open error: fifo\nfifo: not a regular file\n"}},
        {tpmix, {{"--full", "fifo"}, 2, "", ".tp file open error: fifo\nfifo: not a regular file\n"}},
        {tpmix, {{"/dev/null"}, 2, "", ".tp file open error: /dev/null\n/dev/null: not a regular file\n"}},
    };
    for (const auto& [tool, c] : cases) {
        std::vector<std::string> command = {"timeout", "--signal=KILL", "300", tool};
        std::string what = tool;
        for (const std::string& argument : c.arguments) {
            command.push_back(in_scratch(dir, argument));
            what += " " + argument;
        }
        const program_run run = run_program(command);
        EXPECT_EQ(run.status, c.status) << what;
        EXPECT_EQ(run.out, c.out) << what;
        EXPECT_EQ(run.err, with_fifo_path(dir, c.err)) << what;
    }
    EXPECT_EQ(read_file(dir / "text.tp"), tp_file_bytes(3, {0, 4, 8}));
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"fifo", "text", "text.tp"}));
}

TEST(tpcheck_safeguards, a_check_during_a_mix_waits_for_it)
{
    SKIP_FOR_WINDOWS_PROGRAMS("/proc/locks");
    const scratch_dir dir;
    write_file(dir / "text", std::string(65534, '\f'));
    ASSERT_EQ(run_program({tpbuild, dir / "text", dir / "text.tp"}).status, 0);
    running_program mix = start_program({tpmix, "--full", dir / "text.tp"}, {}, 1);
    const bool mixing = wait_for_lock_holder(dir / "text.tp");
    program_run check;
    std::thread checking([&] { check = run_program({tpcheck, dir / "text", dir / "text.tp"}); });
    const bool waited = mixing && wait_for_lock_waiter(dir / "text.tp");
    const program_run mixed = finish(mix);
    checking.join();
    EXPECT_TRUE(mixing);
    EXPECT_TRUE(waited);
    EXPECT_EQ(mixed.status, 0);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_TRUE(check.out.starts_with("index matches its text: total strings 65535, out of text order "))
        << check.out;
}

// `count` strings of `size` bytes each, and an index of every other one of them, from the
// last to the first, then of those between: no two that follow each other in the table lie
// side by side in the text.
std::string strings_of_size(std::uint32_t count, std::size_t size)
{
    std::string text;
    for (std::uint32_t k = 0; k < count; ++k)
        text += std::string(size, static_cast<char>('a' + k % 26)) + (k + 1 < count ? "\f" : "");
    return text;
}

std::string index_apart(std::uint32_t count, std::size_t size)
{
    std::vector<std::uint32_t> entries;
    for (const std::uint32_t parity : {0U, 1U})
        for (std::uint32_t k = count; k-- > 0;)
            if (k % 2 == parity)
                entries.push_back(static_cast<std::uint32_t>(k * (size + 1)));
    return tp_file_bytes(static_cast<std::uint16_t>(count), entries);
}

// How many calls of `call` the whole run makes.
int calls_in_run(const scratch_dir& dir, const std::vector<std::string>& command, const std::string& call)
{
    const std::vector<std::string> lines = lines_in(trace_of(dir, command, call));
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(call + "("); }));
}

// How many calls of `call` a trace of strace -f shows begun, each line after its process's
// id.
int calls_after_process_id(const std::string& trace, const std::string& call)
{
    int calls = 0;
    for (const std::string& line : lines_in(trace)) {
        const std::size_t name = line.find_first_not_of("0123456789 ");
        calls += name != std::string::npos && line.compare(name, call.size() + 1, call + "(") == 0 ? 1 : 0;
    }
    return calls;
}

// Where a run is stopped so that its `n`-th `call` is held back: as the call it makes just
// before returns, the `n`-th of its kind, with nothing but the program's own code between.
struct held_place {
    std::string call;
    int n = 0;
};

held_place call_before(const scratch_dir& dir, const std::vector<std::string>& command,
                       const std::string& call, int n)
{
    std::map<std::string, int> made;
    std::string previous;
    int seen = 0;
    for (const std::string& line : lines_in(trace_of(dir, command, "all"))) {
        const std::size_t paren = line.find('(');
        if (paren == std::string::npos || paren == 0)
            continue;
        const std::string name = line.substr(0, paren);
        if (!std::ranges::all_of(
                name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }))
            continue;
        if (name == call && ++seen == n)
            return {previous, made[previous]};
        previous = name;
        ++made[name];
    }
    return {};
}

// A text rewritten after tpshow checked it, however the rewrite hides: no byte of the new
// text is written as a string of the index, nor any of the old once the text is seen to
// have changed. A text that tpshow holds whole after its check is rewritten while the
// check's last read, the one that finds its end, is held back; a text larger than tpshow
// holds, while the first read of its strings by position is. The run is stopped just
// before the call held back, and goes on once the text is rewritten.
TEST(tpshow_safeguards, a_text_changed_after_the_check_is_not_shown)
{
    SKIP_WITHOUT_STRACE();
    struct size_case {
        const char* name;
        std::uint32_t count;
        std::size_t string_size;
        const char* held_call;
        const char* also_traced;
    };
    // 200 strings of 100 KiB: more than the 16 MiB tpshow holds.
    const size_case sizes[] = {
        {"a text read once", 5, 3, "read", "read"},
        {"a larger text read by position", 200, 102400, "pread64", "pread64"},
    };
    struct rewrite_case {
        const char* name;
        bool same_size;
        bool times_put_back;  // as a copy that keeps them leaves them
    };
    const rewrite_case rewrites[] = {
        {"another size", false, false},
        {"the same size", true, false},
        {"the same size and times", true, true},
    };
    for (const size_case& size : sizes) {
        const std::string checked = strings_of_size(size.count, size.string_size);
        for (const rewrite_case& rewrite : rewrites) {
            SCOPED_TRACE(std::string(size.name) + ", " + rewrite.name);
            // Shorter: the read held back still finds the end where the check expects it.
            std::string new_text = "ABC\fDEF\fGHI";
            if (rewrite.same_size)
                new_text = rewrite.times_put_back
                    ? "s0\fs1\fs2\fs3\fs" + std::string(checked.size() - 13, '4')
                    : std::string(checked.size(), 'x');
            const scratch_dir dir;
            write_file(dir / "text", checked);
            write_file(dir / "text.tp", index_apart(size.count, size.string_size));
            struct stat before_rewrite { };
            ASSERT_EQ(stat((dir / "text").c_str(), &before_rewrite), 0);
            const std::vector<std::string> command = {tpshow, dir / "text", dir / "text.tp"};
            const std::string call = size.held_call;
            const int held_call = call == "read" ? calls_in_run(dir, command, call)
                                                 : calls_before_opening(dir, command, call, dir / "text") + 1;
            const held_place place = call_before(dir, command, call, held_call);
            ASSERT_FALSE(place.call.empty()) << "no call before " << call << " " << held_call;
            const std::string trace = dir / "held";
            bool held = false;
            const program_run run = run_stopped_after_call(
                trace, place.call, place.n, command,
                [&] {
                    EXPECT_EQ(calls_after_process_id(read_file(trace), call), held_call - 1);
                    write_file(dir / "text", new_text);  // in place: the same file
                    if (rewrite.times_put_back) {
                        const timespec times[2] = {before_rewrite.st_atim, before_rewrite.st_mtim};
                        EXPECT_EQ(utimensat(AT_FDCWD, (dir / "text").c_str(), times, 0), 0);
                    }
                },
                held, size.also_traced);
            ASSERT_TRUE(held) << read_file(trace);
            EXPECT_EQ(run.status, 3);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "input file changed while it was read: " + dir / "text" + "\n");
        }
    }
}

}  // namespace
