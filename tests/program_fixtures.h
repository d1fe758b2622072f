// SPDX-License-Identifier: MIT
#pragma once

// What the tests of the built programs share beyond starting them (test_programs.h): the
// texts and indexes they are given, the one storm of signals at random moments, and the
// one table of texts and indexes that tpcheck judges and tpshow shows through.

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <sys/types.h>
#include <vector>

#include "journal_view.h"
#include "test_programs.h"
#include "test_support.h"

// The tools under test, as test_programs.h finds them.
inline const char* const tpbuild = TPBUILD_PATH;
inline const char* const tpmix = TPMIX_PATH;
inline const char* const tpcheck = TPCHECK_PATH;
inline const char* const tpshow = TPSHOW_PATH;

// A small text of three strings.
inline constexpr const char* three_strings = "one\ftwo\fthree";

// The bundled example, and a document of the sources by its path from their top
// ("README.md", "docs/usage.md").
inline constexpr const char* example_path = TP_SOURCE_DIR "/examples/sayings.txt";
std::string document_text(const std::string& document);

// The clock held still at `reading`, in the local time zone `zone` (POSIX's form, which
// Windows' C runtime reads too: hours west of UTC).
std::vector<std::string> with_zone(std::int64_t reading, const std::string& zone);

// Runs `command` under strace (-f: each line of `trace` begins with the process's id),
// stopped by SIGSTOP as its `n`-th call of `call` returns, before it makes another;
// `meddle` runs while it is stopped, however slowly it got there, and the run then goes
// on. `held` says whether it stopped. `traced` names more calls for the trace to show.
program_run run_stopped_after_call(const std::string& trace, const std::string& call, int n,
                                   const std::vector<std::string>& command,
                                   const std::function<void()>& meddle, bool& held,
                                   const std::string& traced = "");

// How many calls of `call` a trace of strace shows begun, on a descriptor whose line
// holds `on` (strace -y names the files).
int calls_of(const std::string& trace, const std::string& call, const std::string& on = "");

// A text of `count` strings of three bytes each ("abc\fabc..."), its entries 0, 4, 8...
// and its .tp file, written by the test; and the same .tp file built by the tpbuild under
// test into `dir` ("text", "text.tp"), whose name it returns.
std::string text_of(std::uint32_t count);
std::vector<std::uint32_t> entries_of(std::uint32_t count);
std::string index_of(std::uint32_t count);
std::string built_tp_file(const scratch_dir& dir, std::uint32_t count);

// `count` entries whose two 16-bit words differ in each and from entry to entry, so that
// a word out of place shows: 0x10000, 0x20001, 0x30002...
std::vector<std::uint32_t> distinct_entries(std::uint32_t count);

// "string 0\fstring 1\f...": entry k of its index in text order shows "string k".
std::string numbered_text(int count);

// A sparse text of `size` bytes, all NUL but a form feed at each of `separators`: a text
// past 4 GiB that costs nothing to write.
void write_sparse_text(const std::string& path, const std::vector<std::uint64_t>& separators,
                       std::uint64_t size);

// Whether `program` was built with AddressSanitizer: it carries its runtime's entry. The
// program tests are built once, without it, and run on sanitized tools too.
bool is_address_sanitized(const std::string& program);

// The same count, size and entries, in whatever order: a mix, or no mix at all.
std::vector<std::uint32_t> sorted(std::vector<std::uint32_t> entries);
void expect_same_table(const std::string& before, const std::string& after, const std::string& where = "");

// How long a whole run of `command` takes here, which must succeed: the span a storm draws
// its moments from.
std::chrono::microseconds time_of_run(const std::vector<std::string>& command);

// One round of a storm, as the test judges it: `where` names the round, the moment and the
// seed and span that strike at the same moments again.
struct storm_round {
    int round = 0;
    long moment = 0;  // microseconds after the start
    std::string where;
};

// A storm of signals at random moments: for each of `rounds`, `start` starts a run, a
// moment is drawn from 0 to 6/5 of `whole_run`, and `send` then signals the run; its raw
// wait status goes to `judge`. The seed of the draws and their span are printed, and
// TP_STORM_SEED and TP_STORM_SPAN (microseconds) give them back, so that a failed storm
// strikes at the same moments again.
void signal_storm(std::chrono::microseconds whole_run, int rounds,
                  const std::function<pid_t(int round)>& start,
                  const std::function<void(pid_t run, int round)>& send,
                  const std::function<void(int status, const storm_round& round)>& judge);

// The pairs of files that tpcheck and tpshow refuse before any verdict, with the status
// and message both give: a text and its .tp file written into `dir` ("text", "text.tp"),
// and in each pair one of them missing, a directory or failing to read (/proc/self/mem,
// read from address 0, gives an I/O error; only where the programs are POSIX programs).
// The text is judged first.
struct refused_pair {
    const char* what;
    std::string text;
    std::string tp_file;
    int status;
    std::string err;
};
std::vector<refused_pair> refused_pairs(const scratch_dir& dir);

// A text and a .tp file with what tpcheck says of them, which is what tpshow, asked for
// every string, says too: the strings in the table's order when the index matches, or
// the same refusal. A message that ends with ": " is followed by the .tp file's path.
struct pair_verdict {
    const char* what;
    std::string text;
    std::string tp_file;
    int status;
    std::string check_out;  // tpcheck's line when the index matches
    std::string err;
};
void PrintTo(const pair_verdict& verdict, std::ostream* os);
std::vector<pair_verdict> pair_verdicts();
std::string match_line(unsigned count, unsigned out_of_order);
