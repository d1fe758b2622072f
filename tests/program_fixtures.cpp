// SPDX-License-Identifier: MIT
#include "program_fixtures.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <random>
#include <thread>
#include <unistd.h>

#include "test_programs.h"

std::string text_of(std::uint32_t count)
{
    std::string text;
    // Comparing k + 1 with count, not k with count - 1, keeps a count of 0 from wrapping round:
    // the loop is then skipped, and 0 gives "abc", the same text as 1.
    for (std::uint32_t k = 0; k + 1 < count; ++k)
        text += "abc\f";
    return text + "abc";
}

std::vector<std::uint32_t> entries_of(std::uint32_t count)
{
    std::vector<std::uint32_t> entries(count);
    // Three letters and a form feed take four bytes, so string k begins at 4 * k: string 2 at byte
    // 8.
    for (std::uint32_t k = 0; k < count; ++k)
        entries[k] = 4 * k;
    return entries;
}

std::string index_of(std::uint32_t count)
{
    // The count goes into a 16-bit field, so it must stay at or below 65,535: 65,536 would be
    // written as 0 with all its entries still behind it.
    return tp_file_bytes(static_cast<std::uint16_t>(count), entries_of(count));
}

std::string built_tp_file(const scratch_dir& dir, std::uint32_t count)
{
    write_file(dir / "text", text_of(count));
    const program_run run = run_program({tool_path("tpbuild"), dir / "text", dir / "text.tp"});
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. After a
    // failed build the test is marked failed but goes on with the path returned.
    EXPECT_EQ(run.status, 0) << run.err;
    return dir / "text.tp";
}

std::vector<std::uint32_t> distinct_entries(std::uint32_t count)
{
    std::vector<std::uint32_t> entries(count);
    // The high word is k + 1 and the low word k, so entry 1 is 0x20000 + 1 = 0x20001, and swapped
    // halves or a shifted entry give a different number.
    for (std::uint32_t k = 0; k < count; ++k)
        entries[k] = 0x10000U * (k + 1) + k;
    return entries;
}

std::string numbered_text(int count)
{
    std::string text;
    for (int k = 0; k < count; ++k)
        text += (k > 0 ? "\f" : "") + std::string("string ") + std::to_string(k);
    return text;
}

void write_sparse_text(const std::string& path, const std::vector<std::uint64_t>& separators,
                       std::uint64_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failure here leaves only this function; the calling test runs on unless it checks for it.
    ASSERT_GE(fd, 0) << path;
    const char form_feed = '\f';
    for (const std::uint64_t at : separators)
        EXPECT_EQ(pwrite(fd, &form_feed, 1, static_cast<off_t>(at)), 1) << at;
    // The size is set last: it stretches the file past the last separator with a hole that reads
    // as NUL bytes, and would cut off a separator placed at or past `size`.
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0) << size;
    close(fd);
}

bool is_address_sanitized(const std::string& program)
{
    // The whole binary is searched as bytes, NULs included, for the runtime's symbol name, so the
    // program need not be run.
    return read_file(program).find("__asan_init") != std::string::npos;
}

std::vector<std::uint32_t> sorted(std::vector<std::uint32_t> entries)
{
    std::sort(entries.begin(), entries.end());
    return entries;
}

void expect_same_table(const std::string& before, const std::string& after, const std::string& where)
{
    ASSERT_EQ(after.size(), before.size()) << where;
    EXPECT_EQ(tp_file_count(after), tp_file_count(before)) << where;
    // Sorting copies of both sides ignores order but still counts duplicates: {0, 2, 2} does not
    // pass for {0, 0, 2}.
    EXPECT_EQ(sorted(tp_file_entries(after)), sorted(tp_file_entries(before))) << where;
}

std::chrono::microseconds time_of_run(const std::vector<std::string>& command)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for(start_quietly(command)), 0) << command.front();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

namespace {

// A number from the environment, or `otherwise` where it names none.
long long from_environment(const char* name, long long otherwise)
{
    const char* given = std::getenv(name);
    // A variable set but empty counts as unset, while text without leading digits is read as 0.
    return given != nullptr && *given != '\0' ? std::strtoll(given, nullptr, 10) : otherwise;
}

}  // namespace

void signal_storm(std::chrono::microseconds whole_run, int rounds,
                  const std::function<pid_t(int round)>& start,
                  const std::function<void(pid_t run, int round)>& send,
                  const std::function<void(int status, const storm_round& round)>& judge)
{
    const auto seed = static_cast<unsigned>(from_environment("TP_STORM_SEED", std::random_device{}()));
    // Multiplying before dividing keeps the fifth in whole numbers: a run of 1000 us gives a span
    // of 1200, so that some signals come as the run ends or after it. A span given by hand must
    // not be negative, which the distribution below does not allow.
    const long span = static_cast<long>(from_environment("TP_STORM_SPAN", whole_run.count() * 6 / 5));
    const std::string replay
        = "TP_STORM_SEED=" + std::to_string(seed) + " TP_STORM_SPAN=" + std::to_string(span);
    std::cout << "signals at moments up to " << span << " us, drawn by " << replay << "\n";
    // One generator serves every round with one draw each, so round n strikes at the same moment
    // again only if the seed, the span and the rounds before it are the same. The standard fixes
    // the numbers of mt19937 but not how the distribution maps them, so another standard library
    // may draw other moments.
    std::mt19937 generator(seed);
    std::uniform_int_distribution<long> moment(0, span);
    for (int round = 0; round < rounds; ++round) {
        const pid_t run = start(round);
        const long after = moment(generator);
        std::this_thread::sleep_for(std::chrono::microseconds(after));
        // The signal is sent before the run is waited for: a child that has already ended keeps
        // its process id until then, so the signal cannot reach an unrelated process.
        send(run, round);
        const int status = wait_for(run);
        judge(status,
              {round, after,
               "round " + std::to_string(round) + " at " + std::to_string(after) + " us (" + replay + ")"});
    }
}

std::string match_line(unsigned count, unsigned out_of_order)
{
    return "index matches its text: total strings " + std::to_string(count) + ", out of text order "
        + std::to_string(out_of_order) + "\n";
}

void PrintTo(const pair_verdict& verdict, std::ostream* os)
{
    *os << verdict.what;
}

// "a\fbb\fccc" has its strings at 0, 2 and 5.
std::vector<pair_verdict> pair_verdicts()
{
    const std::string abc = "a\fbb\fccc";
    const std::string size_message = ".tp file size does not match its string count: ";
    const std::string one_more = "string count does not match the text: 3 in the index, 4 in the text\n";
    // The refusals pin an order: a wrong count comes before a stray entry, and a stray entry
    // before a duplicate. In {2, 2, 4} entries 0 and 1 agree, yet entry 2 is named, as byte 4 is a
    // form feed. Of two duplicates, the one completed first is named: in {0, 2, 2, 0} byte 2
    // repeats at entry 2, before byte 0 does at entry 3. A longer last string still matches, since
    // no string's beginning moves.
    return {
        {"text order", abc, tp_file_bytes(3, {0, 2, 5}), 0, match_line(3, 0), ""},
        {"mixed", abc, tp_file_bytes(3, {5, 2, 0}), 0, match_line(3, 2), ""},
        {"mixed otherwise", abc, tp_file_bytes(3, {5, 0, 2}), 0, match_line(3, 3), ""},
        {"no strings in the index", "", tp_file_bytes(0, {}), 4, "",
         "string count does not match the text: 0 in the index, 1 in the text\n"},
        {"a string added to the text", abc + "\fd", tp_file_bytes(3, {0, 2, 5}), 4, "", one_more},
        {"a byte inserted in the middle", "a\fbXb\fccc", tp_file_bytes(3, {0, 2, 5}), 4, "",
         "entry 2 points at byte 5, where no string begins\n"},
        {"the last string lengthened", "a\fbb\fcccdddd", tp_file_bytes(3, {0, 2, 5}), 0, match_line(3, 0),
         ""},
        {"the lowest stray entry by number", abc, tp_file_bytes(3, {9, 2, 1}), 4, "",
         "entry 0 points at byte 9, where no string begins\n"},
        {"an entry past 65,535 and 2^31", abc, tp_file_bytes(3, {0, 0x80000001, 5}), 4, "",
         "entry 1 points at byte 2147483649, where no string begins\n"},
        {"a stray entry is named before a duplicate", abc, tp_file_bytes(3, {2, 2, 4}), 4, "",
         "entry 2 points at byte 4, where no string begins\n"},
        {"a duplicated entry", abc + "\fd", tp_file_bytes(4, {0, 2, 2, 0}), 4, "",
         "entries 1 and 2 both point at byte 2\n"},
        {"a duplicated entry apart", abc, tp_file_bytes(3, {2, 0, 2}), 4, "",
         "entries 0 and 2 both point at byte 2\n"},
        {"an entry three times", abc, tp_file_bytes(3, {5, 5, 5}), 4, "",
         "entries 0 and 1 both point at byte 5\n"},
        {"an empty .tp file", "a", "", 4, "", size_message},
        {"a .tp file of one byte", "a", bytes_of({1}), 4, "", size_message},
        {"a truncated .tp file", abc, tp_file_bytes(3, {0, 2}), 4, "", size_message},
        {"a text given for its .tp file", abc, abc, 4, "", size_message},
    };
}

std::string document_text(const std::string& document)
{
    return read_file(std::string(TP_SOURCE_DIR) + "/" + document);
}

std::vector<std::string> with_zone(std::int64_t reading, const std::string& zone)
{
    std::vector<std::string> environment = clock_standing_at(reading);
    environment.push_back("TZ=" + zone);
    return environment;
}

std::vector<refused_pair> refused_pairs(const scratch_dir& dir)
{
    // These two match each other, so in each pair below the file put in place of one of them is
    // the reason for the refusal.
    write_file(dir / "text", "a");
    write_file(dir / "text.tp", tp_file_bytes(1, {0}));
    const std::string directory = dir.path.string();
    const std::string text_open_error = "input file open error: ";
    const std::string tp_open_error = ".tp file open error: ";
    // The / of a scratch_dir binds tighter than +, so each path is whole before it joins the
    // message.
    std::vector<refused_pair> pairs = {
        {"a missing text", dir / "missing", dir / "text.tp", 2,
         text_open_error + dir / "missing" + "\n" + missing_file_line(dir / "missing")},
        {"a directory for the text", directory, dir / "text.tp", 2,
         text_open_error + directory + "\n" + directory_line(directory)},
        {"both missing", dir / "missing", dir / "missing.tp", 2,
         text_open_error + dir / "missing" + "\n" + missing_file_line(dir / "missing")},
        {"a missing .tp file", dir / "text", dir / "missing.tp", 2,
         tp_open_error + dir / "missing.tp" + "\n" + missing_file_line(dir / "missing.tp")},
        {"a directory for the .tp file", dir / "text", directory, 2,
         tp_open_error + directory + "\n" + directory_line(directory)},
    };
    if (!programs_are_windows_programs()) {
        pairs.push_back({"a text that fails to read", "/proc/self/mem", dir / "text.tp", 3,
                         "input file read error: /proc/self/mem\n"});
        pairs.push_back({"a .tp file that fails to read", dir / "text", "/proc/self/mem", 3,
                         ".tp file read error: /proc/self/mem\n"});
    }
    return pairs;
}

program_run run_stopped_after_call(const std::string& trace, const std::string& call, int n,
                                   const std::vector<std::string>& command,
                                   const std::function<void()>& meddle, bool& held, const std::string& traced)
{
    std::vector<std::string> under_strace
        = {"strace", "-f",
           "-o",     trace,
           "-e",     "trace=" + call + (traced.empty() ? "" : "," + traced),
           "-e",     "inject=" + call + ":signal=STOP:when=" + std::to_string(n)};
    under_strace.insert(under_strace.end(), command.begin(), command.end());
    program_run run;
    // run_program returns only when the run is over, so it has a thread of its own while this one
    // watches the trace. `run` is read only after the join.
    std::thread traced_run([&] { run = run_program(under_strace, for_strace({})); });
    pid_t stopped = 0;
    // Each try reads the trace again from its start; a file strace has not created yet yields no
    // lines and counts as not stopped.
    held = wait_until([&] {
        std::ifstream lines(trace);
        for (std::string line; std::getline(lines, line);)
            if (line.find("--- stopped by SIGSTOP ---") != std::string::npos) {
                // stol stops at the first character that is no digit: "4242 --- stopped by SIGSTOP
                // ---" gives 4242.
                stopped = static_cast<pid_t>(std::stol(line));  // strace -f starts each line with it
                return true;
            }
        return false;
    });
    if (held) {
        // `meddle` must not throw: the thread is still joinable here, and destroying it so would
        // end the test program.
        meddle();
        // Without this the stopped process would never end, nor would the join below. If it was
        // never seen to stop, `meddle` is skipped and the join waits for the run to end by itself.
        kill(stopped, SIGCONT);
    }
    traced_run.join();
    return run;
}

int calls_of(const std::string& trace, const std::string& call, const std::string& on)
{
    int calls = 0;
    std::size_t at = 0;
    // `call` must not be empty, or `at` would not move on and the loop would not end.
    while ((at = trace.find(call + "(", at)) != std::string::npos) {
        const std::size_t line_end = trace.find('\n', at);
        // An empty `on` is found in any line, so the default counts every call. On a last line
        // without a newline, substr stops at the end of the trace.
        const bool on_it = trace.substr(at, line_end - at).find(on) != std::string::npos;
        // The name must open its line, so "pwrite(" is not counted as "write(". Lines that begin
        // with a process id, as strace -f writes them to a file, are not counted either.
        calls += (at == 0 || trace[at - 1] == '\n') && on_it ? 1 : 0;
        at += call.size();
    }
    return calls;
}
