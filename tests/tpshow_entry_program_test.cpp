// SPDX-License-Identifier: MIT
// The built tpshow's named entries as a user meets them: `today` with the clock held by
// libfaketime and the zone set by TZ, `random` over many runs, and the checks and
// statuses that a numbered entry has.
#include <gtest/gtest.h>
#include <set>

#include "test_programs.h"
#include "test_support.h"

namespace {

const char* const tpshow = TPSHOW_PATH;
const char* const tpbuild = TPBUILD_PATH;
const char* const tpmix = TPMIX_PATH;

// "string 0\fstring 1\f..." and its index in text order: entry k shows "string k".
void numbered_pair(const scratch_dir& dir, int count)
{
    std::string text;
    for (int k = 0; k < count; ++k)
        text += (k > 0 ? "\f" : "") + std::string("string ") + std::to_string(k);
    write_file(dir / "text", text);
    ASSERT_EQ(run_program({tpbuild, dir / "text", dir / "text.tp"}).status, 0);
}

std::vector<std::string> with_zone(std::int64_t reading, const std::string& zone)
{
    std::vector<std::string> environment = clock_standing_at(reading);
    environment.push_back("TZ=" + zone);
    return environment;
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

// The names are whole words: anything else is a number or no entry at all.
TEST(tpshow_entry, other_words_are_no_entry)
{
    const scratch_dir dir;
    numbered_pair(dir, 3);
    for (const std::string word : {"Random", "TODAY", "random ", "today1", "rand", "tomorrow"}) {
        const program_run run = run_program_with_raw_output({tpshow, dir / "text", dir / "text.tp", word});
        EXPECT_EQ(run.status, 6) << word;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "no entry " + word + " in an index of 3 strings\n");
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
