// SPDX-License-Identifier: MIT
// The built tpshow's named entries as a user meets them: `today` with the clock held by
// libfaketime and the zone set by TZ, `random` over many runs, the checks and statuses
// that a numbered entry has, and what every way of naming an entry says of a text edited
// after its index was built.
#include <gtest/gtest.h>
#include <set>

#include "program_fixtures.h"
#include "test_programs.h"
#include "test_support.h"

namespace {

// "string 0\fstring 1\f..." and its index in text order: entry k shows "string k".
void numbered_pair(const scratch_dir& dir, int count)
{
    write_file(dir / "text", numbered_text(count));
    ASSERT_EQ(run_program({tpbuild, dir / "text", dir / "text.tp"}).status, 0);
}

struct day_case {
    const char* zone;  // POSIX's form, which Windows' C runtime reads too: hours west of UTC
    std::int64_t reading;
    std::int64_t days;  // since 1970-01-01 in that zone
};

// 1699961400 is 2023-11-14 11:30 UTC, day 19675: 01:30 the next day at UTC+14, 23:30 the
// day before at UTC-12.
TEST(tpshow_entry, today_is_the_days_since_1970_in_the_local_zone_mod_the_count)
{
    const day_case cases[] = {
        {"UTC0", 1699961400, 19675},
        {"EAS-14", 1699961400, 19676},
        {"WES+12", 1699961400, 19674},
        {"EAS-14", 1699961400 + 86400, 19677},
        {"WES+12", 1699961400 - 86400 * 7, 19667},
    };
    const scratch_dir dir;
    numbered_pair(dir, 7);
    for (const day_case& c : cases) {
        const program_run run
            = run_program({tpshow, dir / "text", dir / "text.tp", "today"}, with_zone(c.reading, c.zone));
        const std::int64_t entry = (c.days % 7 + 7) % 7;
        EXPECT_EQ(run.status, 0) << c.zone << " at " << c.reading;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "string " + std::to_string(entry)) << c.zone << " at " << c.reading;
    }
}

// The mixed table walked one entry a day: every string once in N days.
TEST(tpshow_entry, today_walks_a_mixed_table_through_every_string_in_as_many_days)
{
    const scratch_dir dir;
    numbered_pair(dir, 5);
    ASSERT_EQ(run_program({tpmix, "--full", "-q", dir / "text.tp"}).status, 0);
    std::set<std::string> seen;
    for (int day = 0; day < 5; ++day) {
        const program_run run = run_program({tpshow, dir / "text", dir / "text.tp", "today"},
                                            with_zone(1699961400 + 86400 * day, "UTC0"));
        EXPECT_EQ(run.status, 0);
        seen.insert(run.out);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"string 0", "string 1", "string 2", "string 3", "string 4"}));
}

// 32 runs over two strings: one of them missing has a chance of 2 × 2^-32, below 1e-9.
TEST(tpshow_entry, random_shows_every_entry_in_turn)
{
    const scratch_dir dir;
    numbered_pair(dir, 2);
    std::set<std::string> seen;
    for (int k = 0; k < 32; ++k) {
        const program_run run
            = run_program_with_raw_output({tpshow, dir / "text", dir / "text.tp", "random"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        seen.insert(run.out);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"string 0", "string 1"}));
}

struct named_entry_case {
    const char* what;
    std::string text;
    std::string tp_file;
    int status;
    std::string out;
    std::string err;
};

// Strings without a line end: no line end to convert on Windows, so run_program serves.

// The checks and the statuses of a numbered entry, for both names: one string, so that
// `random` and `today` can only name entry 0.
TEST(tpshow_entry, random_and_today_have_the_checks_of_a_numbered_entry)
{
    const named_entry_case cases[] = {
        {"the one string", "only", tp_file_bytes(1, {0}), 0, "only", ""},
        {"no strings", "", tp_file_bytes(0, {}), 6, "", "no entry %s in an index of 0 strings\n"},
        {"an entry where no string begins", "ab", tp_file_bytes(1, {1}), 4, "",
         "entry 0 points at byte 1, where no string begins\n"},
        {"an entry past the text", "ab", tp_file_bytes(1, {3}), 4, "",
         "entry 0 points at byte 3, where no string begins\n"},
        {"a size that does not match the count", "ab", tp_file_bytes(2, {0}), 4, "",
         ".tp file size does not match its string count: %t\n"},
    };
    const scratch_dir dir;
    for (const named_entry_case& c : cases) {
        for (const std::string name : {"random", "today"}) {
            write_file(dir / "text", c.text);
            write_file(dir / "text.tp", c.tp_file);
            const program_run run
                = run_program_with_raw_output({tpshow, dir / "text", dir / "text.tp", name});
            std::string err = c.err;
            if (const std::size_t at = err.find("%s"); at != std::string::npos)
                err.replace(at, 2, name);
            if (const std::size_t at = err.find("%t"); at != std::string::npos)
                err.replace(at, 2, dir / "text.tp");
            EXPECT_EQ(run.status, c.status) << c.what << ", " << name;
            EXPECT_EQ(run.out, c.out) << c.what << ", " << name;
            EXPECT_EQ(run.err, err) << c.what << ", " << name;
        }
    }
}

// The bundled text in `dir` and its index, mixed by `tpmix --full` or in text order.
std::string bundled_pair(const scratch_dir& dir, bool mixed)
{
    std::string text = read_file(example_path);
    write_file(dir / "sayings.txt", text);
    EXPECT_EQ(run_program({tpbuild, dir / "sayings.txt", dir / "sayings.tp"}).status, 0);
    if (mixed) {
        EXPECT_EQ(run_program({tpmix, "--full", "--quiet", dir / "sayings.tp"}).status, 0);
    }
    return text;
}

// The saying each entry points at, by a plain reading of the text.
std::string saying_at(const std::string& text, std::uint32_t start)
{
    const std::size_t end = text.find('\f', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// tpshow of every entry by its number, of `random` 10 times and of `today` on 7 days in a
// row: each run as a user meets it.
std::vector<program_run> every_way_to_one_entry(const scratch_dir& dir, std::size_t count)
{
    const std::vector<std::string> pair = {tpshow, dir / "sayings.txt", dir / "sayings.tp"};
    std::vector<program_run> runs;
    for (std::size_t k = 0; k < count; ++k) {
        std::vector<std::string> command = pair;
        command.push_back(std::to_string(k));
        runs.push_back(run_program_with_raw_output(command));
    }
    for (int round = 0; round < 10; ++round) {
        std::vector<std::string> command = pair;
        command.emplace_back("random");
        runs.push_back(run_program_with_raw_output(command));
    }
    for (int day = 0; day < 7; ++day) {
        std::vector<std::string> command = pair;
        command.emplace_back("today");
        runs.push_back(run_program(command, with_zone(1699961400 + 86400 * day, "UTC0")));
    }
    return runs;
}

// Edits `dir`'s text, then runs tpcheck and every way to one entry: each tpshow run
// fails as tpcheck does, at every call, whatever entry it names, and both files stay as
// they were. What tpcheck said.
std::string expect_refused_as_tpcheck_refuses(const scratch_dir& dir, const std::string& edited)
{
    write_file(dir / "sayings.txt", edited);
    const std::string tp_file = read_file(dir / "sayings.tp");
    const program_run check = run_program({tpcheck, dir / "sayings.txt", dir / "sayings.tp"});
    EXPECT_EQ(check.status, 4);
    for (const program_run& run : every_way_to_one_entry(dir, 37)) {
        EXPECT_EQ(run.status, 4);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, check.err);
    }
    EXPECT_EQ(read_file(dir / "sayings.txt"), edited);
    EXPECT_EQ(read_file(dir / "sayings.tp"), tp_file);
    return check.err;
}

TEST(tpshow_entry, a_saying_appended_after_the_index_was_built_asks_for_a_rebuild)
{
    for (const bool mixed : {false, true}) {
        SCOPED_TRACE(mixed ? "mixed index" : "index in text order");
        const scratch_dir dir;
        const std::string text = bundled_pair(dir, mixed);
        const std::string added
            = "\fA saying added after the index was built\nis shown once it is rebuilt.\n";
        EXPECT_EQ(expect_refused_as_tpcheck_refuses(dir, text + added),
                  "string count does not match the text: 37 in the index, 38 in the text\n");
    }
}

// A few words into saying 18 of 37, at the end of its first line: every saying after it
// moves, while the entries before it still point at strings that end where the next
// entry begins.
TEST(tpshow_entry, words_inserted_in_the_middle_ask_for_a_rebuild_whichever_entry)
{
    for (const bool mixed : {false, true}) {
        SCOPED_TRACE(mixed ? "mixed index" : "index in text order");
        const scratch_dir dir;
        const std::string text = bundled_pair(dir, mixed);
        std::size_t saying_18 = 0;
        for (int k = 0; k < 18; ++k)
            saying_18 = text.find('\f', saying_18) + 1;
        const std::size_t saying_19 = text.find('\f', saying_18) + 1;
        std::string edited = text;
        edited.insert(text.find('\n', saying_18), " in April");
        const std::string verdict = expect_refused_as_tpcheck_refuses(dir, edited);
        if (!mixed) {
            EXPECT_EQ(verdict,
                      "entry 19 points at byte " + std::to_string(saying_19) + ", where no string begins\n");
        } else {
            EXPECT_TRUE(verdict.starts_with("entry ") && verdict.ends_with(", where no string begins\n"))
                << verdict;
        }
    }
}

TEST(tpshow_entry, an_unchanged_text_shows_every_entry)
{
    for (const bool mixed : {false, true}) {
        SCOPED_TRACE(mixed ? "mixed index" : "index in text order");
        const scratch_dir dir;
        const std::string text = bundled_pair(dir, mixed);
        const std::vector<std::uint32_t> entries = tp_file_entries(read_file(dir / "sayings.tp"));
        ASSERT_EQ(entries.size(), 37U);
        std::set<std::string> sayings;
        for (const std::uint32_t start : entries)
            sayings.insert(saying_at(text, start));
        const std::vector<program_run> runs = every_way_to_one_entry(dir, entries.size());
        for (std::size_t k = 0; k < runs.size(); ++k) {
            EXPECT_EQ(runs[k].status, 0) << "run " << k;
            EXPECT_EQ(runs[k].err, "") << "run " << k;
            if (k < entries.size()) {
                EXPECT_EQ(runs[k].out, saying_at(text, entries[k])) << "entry " << k;
            } else if (k < entries.size() + 10) {
                EXPECT_EQ(sayings.count(runs[k].out), 1U) << "random: " << runs[k].out;
            }
        }
    }
}

// The names are whole words: anything else that is not a number is a mistake of the
// command line, named with the forms an entry takes.
TEST(tpshow_entry, other_words_are_a_mistake_of_the_command_line)
{
    const scratch_dir dir;
    numbered_pair(dir, 3);
    for (const std::string word : {"Random", "TODAY", "random ", "today1", "rand", "tomorrow"}) {
        const program_run run = run_program_with_raw_output({tpshow, dir / "text", dir / "text.tp", word});
        EXPECT_EQ(run.status, 1) << word;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "invalid entry: " + word
                      + " (a number, random or today)\nUsage: tpshow <infile> <.tp file> [<entry>]\n");
    }
}

}  // namespace

namespace {

TEST(tpshow_entry, a_random_source_that_cannot_be_read_is_a_read_error)
{
    SKIP_FOR_WINDOWS_PROGRAMS("strace");
    SKIP_FOR_EMULATED_PROGRAMS("QEMU reads the random source for itself too");
    if (run_program({"strace", "-V"}).status != 0)
        GTEST_SKIP() << "strace is not installed";
    const scratch_dir dir;
    numbered_pair(dir, 3);
    const program_run run
        = run_program({"strace", "-o", "/dev/null", "-e", "trace=getrandom", "-e",
                       "inject=getrandom:error=EIO", tpshow, dir / "text", dir / "text.tp", "random"},
                      {"ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "random source read error\n");
}

}  // namespace
